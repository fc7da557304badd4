/*
 * Works out file and folder locations from environment variables, falling back to built-in
 * defaults. Most lookups treat an unset or empty variable alike and use the default.
 * ServiceLogFolder instead reads through GetOr, so a variable set to empty turns the log off. The
 * user hive path tries its own variable, then XDG_CONFIG_HOME, then a home folder taken from HOME
 * or the password database, and finally "/".
 */
#include "platform/core/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zub::env {

std::string GetOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

namespace {

std::string NonEmptyOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    passwd pw{};
    passwd* result = nullptr;
    char buf[4096];
    // The password lookup only counts when it succeeds, finds an entry and that entry has a home
    // folder; otherwise the root folder is used.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

}  // namespace

std::string MachineHivePath() {
    return NonEmptyOr(kMachineHiveVar, kDefaultMachineHive);
}

std::string MachineHiveCopyPath() {
    const std::string hive = MachineHivePath();
    const size_t slash = hive.find_last_of('/');
    const size_t dot = hive.find_last_of('.');
    // A dot that begins the name ("/x/.db") or belongs to a folder is no extension.
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart)
        return hive + ".public";
    // The ".public" tag goes in before the extension. "/var/lib/zub/machine.db" gives
    // "/var/lib/zub/machine.public.db", while "/x/.db" (dot at nameStart 3) gives "/x/.db.public".
    return hive.substr(0, dot) + ".public" + hive.substr(dot);
}

std::string UserHivePath() {
    const char* own = std::getenv(kUserHiveVar);
    if (own && *own)
        return own;
    // HomeDir runs before the lookup, even when XDG_CONFIG_HOME is set.
    std::string config = NonEmptyOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
    return config + "/zub/user.db";
}

std::string PipeDir() {
    return NonEmptyOr(kPipeDirVar, kDefaultPipeDir);
}

std::string ServiceLogFolder() {
    std::string base = GetOr(kProgramFilesVar, kDefaultProgramFiles);
    // Only an empty value gives the empty text, which means no log folder; the "/ZUB/" suffix
    // keeps its trailing slash.
    return base.empty() ? std::string() : base + "/ZUB/";
}

std::string UnitDir() {
    return NonEmptyOr(kUnitDirVar, kDefaultUnitDir);
}

}  // namespace zub::env
