/*
 * Decides which account opens a document and with what environment, and finds the opener program
 * on PATH. OpenerAccount reads PKEXEC_UID, then SUDO_UID, then falls back to the real uid, and
 * LookUpAccount fills an Account from the password and group databases. OpenerEnvironment passes
 * env through unchanged for the program's own account; for any other account it builds a new
 * environment from that account, a fixed list of session variables and the account's runtime
 * folder. Environment is a plain list of "NAME=value" strings, searched in order.
 */
#include "platform/shellopen/Opener.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

// The process's own "NAME=value" list, which Environment::Current copies.
extern char** environ;

namespace zub::shellopen {

namespace {

// The variables of the user's desktop session that the opener needs to reach the same screen in
// the same language; the rest of root's environment stays behind.
constexpr std::string_view kSessionVars[] = {
    "DISPLAY",  "XAUTHORITY",          "WAYLAND_DISPLAY",  "LANG",
    "LANGUAGE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION"};

// Everything before the first '='; an entry with no '=' is all name (for example "NOEQUALS"), so
// callers detect it by comparing sizes.
std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// A uid as pkexec and sudo write it: decimal digits only, and not the "no uid" value -1.
std::optional<uid_t> ParseUid(const std::string& text) {
    // Rejects empty text and any sign or space, such as "+65534", " 65534" or "-1", before
    // from_chars sees it.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflow such as "18446744073709551616" sets error; value >= max rejects 4294967295,
    // which is -1 for a 32-bit uid_t.
    if (error != std::errc() || end != text.data() + text.size() ||
        value >= std::numeric_limits<uid_t>::max())
        return std::nullopt;
    return static_cast<uid_t>(value);
}

std::vector<gid_t> GroupsOf(const std::string& name, gid_t gid) {
    int count = 16;
    std::vector<gid_t> groups(count);
    // A too-small buffer makes getgrouplist return -1 and report the needed count. For example,
    // with 16 slots and 20 groups, the count becomes 20, the vector grows to 20 and the retry
    // succeeds; if the reported count is no larger, the size doubles instead.
    while (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()))
            count = static_cast<int>(groups.size()) * 2;
        groups.resize(count);
    }
    // Trims to the number of groups actually filled, which is often fewer than 16.
    groups.resize(count);
    return groups;
}

bool OwnFolder(const std::string& path, uid_t uid) {
    struct stat st {};
    // lstat does not follow a symlink, so a link to someone else's folder is not accepted.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Environment Environment::Current() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    return Environment(std::move(entries));
}

std::optional<std::string> Environment::Get(std::string_view name) const {
    for (const std::string& entry : entries_)
        if (entry.find('=') != std::string::npos && NameOf(entry) == name)
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

void Environment::Set(std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (std::string& old : entries_)
        if (NameOf(old) == name) {
            old = std::move(entry);
            return;
        }
    entries_.push_back(std::move(entry));
}

std::optional<Account> LookUpAccount(uid_t uid) {
    std::vector<char> buf(4096);
    passwd pw{};
    passwd* found = nullptr;
    int error;
    // ERANGE means the string buffer is too small; it doubles from 4096 until the record fits.
    while ((error = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    // error 0 with found null means no account has this uid.
    if (error != 0 || !found)
        return std::nullopt;
    Account account;
    account.uid = pw.pw_uid;
    account.gid = pw.pw_gid;
    account.name = pw.pw_name ? pw.pw_name : "";
    account.home = pw.pw_dir ? pw.pw_dir : "";
    account.shell = pw.pw_shell ? pw.pw_shell : "";
    // The primary gid is passed to getgrouplist, so it appears in groups.
    account.groups = GroupsOf(account.name, account.gid);
    return account;
}

std::optional<Account> OpenerAccount(const Environment& env, uid_t realUid) {
    // PKEXEC_UID is checked before SUDO_UID whatever their order in env. A set but unparsable
    // value returns nullopt at once rather than falling through to the next source, so
    // PKEXEC_UID=x with SUDO_UID=65534 gives no opener.
    for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
        const std::optional<std::string> value = env.Get(var);
        if (!value)
            continue;
        const std::optional<uid_t> uid = ParseUid(*value);
        if (!uid)
            return std::nullopt;
        return LookUpAccount(*uid);
    }
    return LookUpAccount(realUid);
}

Environment OpenerEnvironment(const Account& opener, const Environment& env, uid_t ownUid,
                              const std::string& runtimeRoot) {
    // Same account: no switch of user takes place, so env is returned whole, including variables
    // such as LD_PRELOAD.
    if (opener.uid == ownUid)
        return env;
    Environment fresh;
    fresh.Set("HOME", opener.home);
    fresh.Set("USER", opener.name);
    fresh.Set("LOGNAME", opener.name);
    fresh.Set("SHELL", opener.shell.empty() ? "/bin/sh" : opener.shell);
    const std::optional<std::string> path = env.Get("PATH");
    // An empty PATH counts as missing and gets kDefaultPath.
    fresh.Set("PATH", path && !path->empty() ? *path : kDefaultPath);
    for (const std::string& entry : env.Entries()) {
        const std::string_view name = NameOf(entry);
        if (name.size() == entry.size())
            continue;
        // The LC_ prefix takes LC_TIME or LC_ALL but not "LCX"; Set keeps the last of duplicate
        // names.
        if (name.starts_with("LC_") || std::find(std::begin(kSessionVars), std::end(kSessionVars),
                                                 name) != std::end(kSessionVars))
            fresh.Set(name, std::string_view(entry).substr(name.size() + 1));
    }
    const std::string runtime = runtimeRoot + "/" + std::to_string(opener.uid);
    // The folder, for example <root>/1000, must be a directory owned by the opener, so a folder
    // belonging to root or another account is never handed over; the bus is looked for only inside
    // it.
    if (OwnFolder(runtime, opener.uid)) {
        fresh.Set("XDG_RUNTIME_DIR", runtime);
        if (IsSocket(runtime + "/bus"))
            fresh.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
    }
    return fresh;
}

std::string FindOnPath(const std::string& program, const Environment& env) {
    const std::optional<std::string> var = env.Get("PATH");
    // Unset falls back to kDefaultPath, but "PATH=" gives empty text, so no folder is searched.
    const std::string path = var ? *var : kDefaultPath;
    size_t start = 0;
    // <= lets the text after the last ':' be processed; the loop ends once start passes the end.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string folder = path.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry names the current folder, which is no place to take a
        // program from for root.
        if (folder.empty() || folder[0] != '/')
            continue;
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        // stat follows symlinks; the file must be regular and pass access's X_OK check against the
        // real uid.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}  // namespace zub::shellopen
