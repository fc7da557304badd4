#pragma once

// Where the socket of a named pipe lives: "\\.\pipe\NAME" becomes <pipe dir>/<escaped NAME>.

#include <string>

namespace zub::pipe {

// The file name under the pipe folder for a pipe name. Every byte outside [A-Za-z0-9_+-] and every
// '.' that starts the name becomes %XX, so no name can leave the folder ("/", "..", NUL) and
// different names never meet. A result too long for a socket address is replaced by a hash.
std::string EscapePipeName(const std::string& name);

// The socket path of a pipe name in dir, or "" when even the hashed form does not fit sun_path.
std::string PipeSocketPath(const std::string& dir, const std::string& name);

// The socket path of a pipe name in the pipe folder of this run (zub::env::PipeDir()).
std::string PipeSocketPath(const std::string& name);

}  // namespace zub::pipe
