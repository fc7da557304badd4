#pragma once

// What the preferences dialog decides, without a display: storing the controls into the
// preferences, the test of the network computer's store, and the dialog's texts.

#include <string>

#include "shared/ZubShared.h"

// Lines of the dialog's boxes are separated by a carriage return and a line feed.
inline constexpr char kPreferencesRemoteNote[] =
    "In order to use a remote server for storing user data the ZUB service\r\n"
    "has to run under an Administrator account (if you've not already done so).\r\n"
    "This is fairly easy to do, please consult the built-in Help for more information.";
inline constexpr char kPreferencesDefaultQuestion[] =
    "Are you sure you want to revert to the default messages?";
inline constexpr char kPreferencesNoLogoffQuestion[] =
    "Checking this option implies that users are able to stay on the computer as long as they "
    "want.\r\n"
    "They only will see a warning message. Are you sure this is what you want?";
inline constexpr char kRemoteTestEmptyName[] = "Please specify the name of the network computer.";

// Copies the controls' values (gathered into a record) into Prefs. True when the note on remote
// storage is due: remote storage is checked now and Prefs did not have it before.
bool StorePreferences(const zub::TZubPrefs& Controls, zub::TZubPrefs& Prefs);

enum class TRemoteTestResult {
    EmptyName,      // nothing was tried
    ConnectFailed,  // the network computer's store could not be reached
    WriteFailed,    // reached, but the preferences key or the test value could not be written
    Ok,             // ZubTestValue = 1 is stored under the preferences key there
};

// Reaches the network computer Name (the text as typed) and leaves ZubTestValue = 1 (a DWORD)
// under PreferencesKeyPath there, creating the key. Blocks for as long as the connection takes.
TRemoteTestResult TestRemoteRegistry(const std::string& Name);

// The text of the box that reports Result. The failures name the computer Name as typed, and
// nothing of the connection's other settings (role, password, port).
std::string RemoteTestMessage(TRemoteTestResult Result, const std::string& Name);
