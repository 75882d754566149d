// What the C++ library does in this library when something fails that nothing could
// handle: memory exhausted, a size beyond what a container can hold, a broken invariant.
// The library is built without C++ exceptions: nothing in it catches one, and none could
// unwind into the host (each module has its own unwinder), so such an error always ended
// the process. These end it at once, as abort() does. The C++ library's own versions
// would first build an error object with its message and throw it, which brings in its
// error classes, its older strings, the unwinder, a POSIX threads layer under it and a
// demangler for the message nobody sees: together more than the player's own code.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
    // malloc(0) may answer null; new may not.
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    std::abort();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace std {

void __throw_bad_alloc() {
    std::abort();
}
void __throw_bad_array_new_length() {
    std::abort();
}
void __throw_bad_function_call() {
    std::abort();
}
void __throw_length_error(const char*) {
    std::abort();
}
void __throw_logic_error(const char*) {
    std::abort();
}
void __throw_out_of_range(const char*) {
    std::abort();
}
void __throw_out_of_range_fmt(const char*, ...) {
    std::abort();
}
void __throw_invalid_argument(const char*) {
    std::abort();
}
void __throw_system_error(int) {
    std::abort();
}

} // namespace std
