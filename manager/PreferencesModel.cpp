/*
 * Holds the preferences dialog's decisions, with no widgets. StorePreferences replaces the whole
 * record and reports whether remote storage has just been switched on. TestRemoteRegistry reaches
 * the named computer's LocalMachine store and writes a test value there. RemoteTestMessage turns
 * that result into the box's text.
 */
#include "manager/PreferencesModel.h"

#include "platform/registry/Registry.h"

bool StorePreferences(const zub::TZubPrefs& Controls, zub::TZubPrefs& Prefs) {
    // Read before the assignment overwrites Prefs. Off before and checked now gives true; checked
    // both times gives false, so the note shows once.
    const bool wasRemote = Prefs.UseRemoteRegistry;
    Prefs = Controls;
    return Controls.UseRemoteRegistry && !wasRemote;
}

TRemoteTestResult TestRemoteRegistry(const std::string& Name) {
    if (Name.empty())
        return TRemoteTestResult::EmptyName;
    zub::registry::Registry reg;
    reg.SetRootKey(zub::registry::RootKey::LocalMachine);
    if (!reg.RegistryConnect(Name))
        return TRemoteTestResult::ConnectFailed;
    // The true argument lets the key be created, so a store that has never held preferences still
    // passes the test.
    if (!reg.OpenKey(zub::PreferencesKeyPath, true))
        return TRemoteTestResult::WriteFailed;
    // The store commits a key's writes when it is closed, so a value that cannot be written
    // shows there; reporting success then would tell the administrator a store works that the
    // service cannot write to.
    if (!reg.WriteInteger("ZubTestValue", 1) || !reg.CloseKey())
        return TRemoteTestResult::WriteFailed;
    return TRemoteTestResult::Ok;
}

std::string RemoteTestMessage(TRemoteTestResult Result, const std::string& Name) {
    // Only the two failure texts use this line, so a failure box names the computer as typed.
    const std::string computer = "Network computer: " + Name + "\r\n";
    switch (Result) {
        case TRemoteTestResult::EmptyName:
            return kRemoteTestEmptyName;
        case TRemoteTestResult::ConnectFailed:
            return "Could not establish a connection to the registry on the network computer.\r\n" +
                   computer + "Please consult the built-in Help for possible solutions.";
        case TRemoteTestResult::WriteFailed:
            return "Could not write to the registry on the network computer.\r\n" + computer +
                   "Please consult the built-in Help for possible solutions.";
        // Ok leaves the switch and falls through to the success text below.
        case TRemoteTestResult::Ok:
            break;
    }
    return "Successfully accessed the registry on the network computer.\r\n"
           "This implies that if the ZUB service is being configured to run under this account "
           "it can also access\r\n"
           "the registry on the network computer. Please consult the built-in Help for more "
           "information.";
}
