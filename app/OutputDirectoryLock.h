// One run per output directory: instance 0 holds an exclusive lock on a
// file in the directory for as long as the run lasts, so a second run there
// stops at once instead of writing every table a second time.
#pragma once

#include <string>

class DiagStream;

// Name of the lock file inside the output directory.
extern const char* const outputLockFileName;

class OutputDirectoryLock {
public:
    OutputDirectoryLock() = default;
    ~OutputDirectoryLock();
    OutputDirectoryLock(const OutputDirectoryLock&) = delete;
    OutputDirectoryLock& operator=(const OutputDirectoryLock&) = delete;

    // Collective. Instance 0 takes the lock of `directory` (a prefix that
    // ends with its separator, or empty for the working directory); when
    // another process holds it, every instance stops with a FATAL naming the
    // directory. A lock file that cannot be created is no stop here: the
    // outputs themselves report a directory that cannot be written.
    void acquire(DiagStream* diag, const std::string& directory);
    // Releases the lock (also done by the destructor, and by the system when
    // the process ends in any way).
    void release();

    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};
