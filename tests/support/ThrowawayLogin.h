#pragma once
// A local login with a password that may run anything through sudo, made by a test that logs in
// over a loopback sshd and removed when it ends. Needs root.

#include <QString>

namespace testsupport {

// Makes the login (or keeps one left from an earlier run), sets its password and writes its
// sudoers file: the rule for every command, then `sudoersExtra` as written. False with *error
// naming the step that failed.
bool addThrowawayLogin(const QString& name, const QString& password, const QString& sudoersExtra = {},
                       QString* error = nullptr);

// Removes the sudoers file and the login; what is already gone is left so.
void removeThrowawayLogin(const QString& name);

} // namespace testsupport
