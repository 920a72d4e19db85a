// Processes and threads: starting a program that lives on by itself (as
// the shell's "open" does), waiting for the request to end, and naming
// threads for debuggers.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// Starts a program detached from the caller (it is not a child to reap and
// outlives the caller). False + last error when it cannot be started.
// With an output file, its standard output and error are appended to that
// file (made with mode 0600, no link followed) instead of the caller's.
bool StartDetachedProgram(const std::string& nativePath, const std::vector<std::string>& args,
                          const std::string& outputFile = "");
// A write to a closed pipe or socket fails with EPIPE instead of ending the
// process (for programs whose output a script may stop reading).
void IgnoreBrokenPipes();
// Makes a standard output (1) or error (2) that is a pipe or socket
// written without waiting: a reader that stops reading must not stop the
// program; what does not fit is dropped.
void DoNotWaitOnPipedOutput(int fd);
// Opens /dev/null at standard input, output and error where one is closed,
// so that no file the program opens later takes their number and receives
// what is printed (a journal or a record with status lines in it).
void KeepStandardStreamsOpen();
// Whether a settings file that names a program to start can be trusted:
// the file and its folder belong to this user or the super-user and
// nobody else may write in them (else another user could choose what this
// user, root say, runs). A missing file is not trusted.
bool OnlyOwnerMayWrite(const std::string& nativePath);
// Blocks until the process is asked to end (SIGTERM, SIGINT, SIGHUP); call
// it from the main thread before other threads start, as it keeps those
// signals for itself.
void BlockTerminationSignals();
int WaitForTerminationSignal();
// The same for a program that does not control every thread or child
// process it gets (a windowed one): the signals are caught by a handler
// instead of being blocked, so the programs it starts get them as usual.
// Call it instead of BlockTerminationSignals, early.
void CatchTerminationSignals();
// Makes a WaitForTerminationSignal under way in another thread, or the next
// one, return 0 (for a program that ends by other means first).
void EndTerminationWait();
int CurrentProcessId();
// Whether this process runs with the super-user's rights (effective user 0).
bool RunsPrivileged();
// Names the calling thread for debuggers (at most 15 characters are kept).
void SetCurrentThreadName(const std::string& name);

}   // namespace Platform
