// The temporary files this process is writing, kept where a signal handler can
// reach them: a run that has to end from a signal (a cancel the work does not
// answer in time) removes them before it exits, as a normal end would.
#pragma once

// Notes `path` as a temporary file of this process; the result is its slot
// for ForgetTemporary, -1 when the path is too long or every slot is taken
// (then the file is not removed on such an end; the next run's cleanup of
// stale temporaries still finds it).
int NoteTemporary(const char* path);

// The file at `slot` is renamed into place or removed. -1 does nothing.
void ForgetTemporary(int slot);

// Removes every noted temporary file. Only async-signal-safe calls: made from
// a signal handler just before _exit.
void RemoveNotedTemporaries();
