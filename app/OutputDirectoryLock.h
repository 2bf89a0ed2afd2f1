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

    // Collective. Instance 0 makes `directory` (a prefix that ends with its
    // separator, or empty for the working directory) when its last folder is
    // missing, as the outputs would, and takes its lock; when another process
    // holds it, or the directory cannot be made or the lock file not opened,
    // every instance stops with a FATAL naming the directory. A run without
    // the lock could share the directory with another one.
    void acquire(DiagStream* diag, const std::string& directory);
    // Releases the lock (also done by the destructor, and by the system when
    // the process ends in any way).
    void release();

    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};
