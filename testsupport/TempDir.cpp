/*
 * Makes a private folder for each test under TMPDIR, and guards that set an environment variable
 * or the umask and put the old state back in their destructors. ScopedStores stacks three
 * ScopedEnv guards so that the hives and the pipe folder point into one TempDir.
 */
#include "testsupport/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/core/Environment.h"

namespace zub::test {

TempDir::TempDir() {
    std::string base = env::GetOr("TMPDIR", "/tmp");
    if (base.empty())
        base = "/tmp";
    std::string tmpl = base + "/zubtest.XXXXXX";
    // mkdtemp replaces the six X's in tmpl in place, so tmpl holds the name of the folder it made.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
    return path_ + "/" + name;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (old)
        old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(umask(mask)) {}

ScopedUmask::~ScopedUmask() {
    umask(old_);
}

ScopedStores::ScopedStores(const TempDir& dir)
    : machine_(env::kMachineHiveVar, dir.File("machine.db")),
      user_(env::kUserHiveVar, dir.File("user.db")),
      pipes_(env::kPipeDirVar, dir.File("pipes")) {}

}  // namespace zub::test
