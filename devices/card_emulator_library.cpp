/*
 * Opens a shared object and resolves its four C entry points into function pointers, handing out
 * an object only when all four were found, because the header's inline calls use the pointers
 * without a null check.
 */
#include "devices/card_emulator_library.h"

#include <dlfcn.h>

namespace kivo::devices {

std::unique_ptr<CardEmulatorLibrary> CardEmulatorLibrary::open(const std::string& path,
                                                               std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : path + ": cannot be loaded";
        return nullptr;
    }
    std::unique_ptr<CardEmulatorLibrary> lib(new CardEmulatorLibrary);
    lib->handle_ = handle;
    auto find = [&](const char* name) -> void* {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr && error.empty()) error = path + ": no entry point " + name;
        return symbol;
    };
    // Must be empty before the lookups: find records only the first missing name, and a text left
    // by the caller would make a good library fail below.
    error.clear();
    lib->arranca_ = reinterpret_cast<void (*)()>(find("dll_arranca"));
    lib->entrada_ = reinterpret_cast<int (*)(int)>(find("dll_entrada"));
    lib->salida_ = reinterpret_cast<void (*)(int, int)>(find("dll_salida"));
    lib->display_ = reinterpret_cast<void (*)(int, int)>(find("dll_display"));
    if (!error.empty()) return nullptr;  // the destructor closes the handle
    return lib;
}

CardEmulatorLibrary::~CardEmulatorLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace kivo::devices
