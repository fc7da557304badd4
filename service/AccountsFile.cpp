/*
 * Reads accounts from a passwd-format file, taking the first field as the name and the third as
 * the uid. Lines with fewer than three fields or a non-numeric uid are skipped.
 */
#include "service/AccountsFile.h"

#include <fstream>
#include <sstream>

namespace zub::service {

std::vector<Account> PasswdFileAccountSource::Accounts() const {
    std::vector<Account> accounts;
    // If the file cannot be opened, the loop never runs and the list is empty.
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, password, uid;
        if (!std::getline(fields, name, ':') || !std::getline(fields, password, ':') ||
            !std::getline(fields, uid, ':'))
            continue;
        try {
            // For example, "bob:x:1001:..." gives {bob, 1001}. stoul throws on a uid such as
            // "abc", and the catch skips that line.
            accounts.push_back({name, static_cast<uid_t>(std::stoul(uid))});
        } catch (const std::exception&) {
        }
    }
    return accounts;
}

}  // namespace zub::service
