// The sanitizer defaults of every program that runs OpenImageIO: the velund
// command and the tests that read and write image files themselves. Linked
// in as an object, since the runtimes look these up by name.
#if defined(__SANITIZE_ADDRESS__)
// OpenImageIO's PNG reader leaks an error string when libpng jumps out of a
// corrupt file; that leak is the library's, not ours. The library has no frame
// pointers, so only the slow unwinder sees the frame to suppress.
extern "C" const char* __lsan_default_suppressions() { return "leak:PNGInput::PngReadCallback\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
// OpenImageIO is not built with the thread sanitizer, so its own worker pool
// shows up as races inside it.
extern "C" const char* __tsan_default_suppressions() { return "race:libOpenImageIO_Util.so\nrace:libOpenImageIO.so\n"; }
#endif
