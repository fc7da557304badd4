/*
 * Turns a pipe name into a socket path under a folder. It escapes every byte that could change the
 * path, and falls back to a hashed name when the escaped path is too long for a sockaddr_un.
 */
#include "platform/pipe/PipePath.h"

#include <sys/un.h>

#include <cstdint>
#include <cstdio>

#include "platform/core/Environment.h"

namespace zub::pipe {

namespace {

// Leaves room in sun_path for the terminating NUL: 107 characters on Linux, where sun_path has 108
// bytes.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;

bool IsPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.';
}

// Each byte is XORed in and then multiplied, in the FNV-1a order.
uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string HashedName(const std::string& name) {
    char buf[32];
    // Gives '%h' and 16 lowercase hex digits, 18 characters in all.
    std::snprintf(buf, sizeof buf, "%%h%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    return buf;
}

}  // namespace

std::string EscapePipeName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // A leading '.' is escaped so that no name becomes a hidden file, '.' or '..'; for example
        // ".x/y" becomes "%2Ex%2Fy".
        if (IsPlain(c) && !(i == 0 && c == '.')) {
            out += c;
        } else {
            char buf[4];
            // Three characters and the NUL exactly fill buf.
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        }
    }
    return out;
}

std::string PipeSocketPath(const std::string& dir, const std::string& name) {
    std::string path = dir + "/" + EscapePipeName(name);
    if (path.size() <= kMaxSocketPath)
        return path;
    // "%h" cannot come out of the escaping ('%' is always followed by two hex digits), so a hashed
    // name never meets an escaped one.
    path = dir + "/" + HashedName(name);
    return path.size() <= kMaxSocketPath ? path : std::string();
}

std::string PipeSocketPath(const std::string& name) {
    return PipeSocketPath(env::PipeDir(), name);
}

}  // namespace zub::pipe
