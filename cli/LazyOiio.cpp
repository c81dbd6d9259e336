// OpenImageIO is loaded only when the tool first calls into it: for formats
// other than OpenEXR, PNG, JPEG and TIFF, or the UV pass's header attributes.
// Linking it outright would load its 261 shared libraries (video, DICOM,
// camera raw...) into every process, about 140 ms and 120 MB before anything
// runs. The stubs cmake/LazyLibrary.cmake writes for the functions the tool
// calls jump here once per function; this loads the libraries and returns the
// real address.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
extern void* velund_lazy_slots[];
extern const char velund_lazy_names[];      // names, each ending in 0; an empty one ends them
extern const char velund_lazy_libraries[];  // sonames, the same way
void* velund_lazy_resolve(unsigned index);
}

namespace {

[[noreturn]] void Unavailable(const char* what, const char* reason) {
  // No exception can pass the stub's frame: one line, as for any failure.
  std::fprintf(stderr, "velund: cannot load OpenImageIO (%s): %s\n", what, reason ? reason : "unknown error");
  std::_Exit(1);
}

const std::vector<void*>& Libraries() {
  static const std::vector<void*> handles = [] {
    std::vector<void*> opened;
    for (const char* name = velund_lazy_libraries; *name; name += std::strlen(name) + 1) {
      void* handle = ::dlopen(name, RTLD_NOW | RTLD_GLOBAL);
      if (!handle) Unavailable(name, ::dlerror());
      opened.push_back(handle);
    }
    return opened;
  }();
  return handles;
}

const char* NameAt(unsigned index) {
  const char* name = velund_lazy_names;
  for (unsigned i = 0; i < index; ++i) name += std::strlen(name) + 1;
  return name;
}

}  // namespace

void* velund_lazy_resolve(unsigned index) {
  const char* name = NameAt(index);
  void* address = nullptr;
  for (void* handle : Libraries()) {
    address = ::dlsym(handle, name);
    if (address) break;
  }
  if (!address) Unavailable(name, "the function is missing");
  // Every thread that gets here stores the same address.
  __atomic_store_n(&velund_lazy_slots[index], address, __ATOMIC_RELEASE);
  return address;
}
