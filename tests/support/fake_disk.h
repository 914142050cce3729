// A fake disk under this process's file calls (and those of its children), for
// the files of one folder: the folder takes no new file, as a folder of mode
// 0555 refuses an ordinary user (and here root too), and writes at an offset
// into its files fail with an input-output error after a number of bytes, as a
// disk that fails part way. Link the library `fake_disk` into the test: it
// stands in for open() and pwrite() of the C library, and passes every other
// call on unchanged.
#pragma once

#include <string>

namespace testsupport {

class FakeDisk {
public:
    struct Faults {
        bool takesNoNewFile = false;   // creating a file there fails with EACCES
        long long errorAfter = -1;     // pwrite fails with EIO once this many bytes were written; -1: never
    };
    // `folder` is an absolute path, without a '/' at its end (links in it may stay).
    FakeDisk(const std::string& folder, Faults faults);
    ~FakeDisk();
    FakeDisk(const FakeDisk&) = delete;
    FakeDisk& operator=(const FakeDisk&) = delete;

    // The bytes written at an offset into the folder's files so far.
    long long Written() const;
};

}  // namespace testsupport
