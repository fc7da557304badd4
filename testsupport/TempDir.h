#pragma once

// A fresh folder for one test, removed with everything in it when the object goes.

#include <sys/types.h>

#include <string>

namespace zub::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const;

  private:
    std::string path_;
};

// Sets an environment variable while the object lives, restoring the old value after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

// Sets the process's umask while the object lives (tests set it before they start threads).
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// Points the machine and user hives (and the pipe folder) into dir for the object's lifetime.
class ScopedStores {
  public:
    explicit ScopedStores(const TempDir& dir);

  private:
    ScopedEnv machine_;
    ScopedEnv user_;
    ScopedEnv pipes_;
};

}  // namespace zub::test
