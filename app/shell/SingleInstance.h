#pragma once

#include <QString>
#include <memory>

class QLockFile;

// One normal instance per user: a lock file of the program's fixed name in the user's runtime
// folder. The lock is held until the object (or the process) ends; a lock left by a crashed
// process is taken over.
class SingleInstance {
public:
    static constexpr const char* kLockName = "WeilbjnpRapesdXtzxtdvfSlcma_j0";

    SingleInstance();
    ~SingleInstance();

    // True: this is the first instance (also when the lock cannot be created at all, so that a
    // broken runtime folder never keeps the program from starting). False: another instance of
    // this user holds the lock.
    bool tryAcquire();
    QString lockFilePath() const;

private:
    std::unique_ptr<QLockFile> lock;
};
