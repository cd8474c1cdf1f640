#pragma once
// Opaque handle types of the platform layer. Every handle is a value in the one handle table;
// 0 means none.
#include <cstdint>

#include <velumor/library_version.h>  // states the C++20 requirement before anything needs it

namespace velumor::platform {

using HANDLE = std::uintptr_t;
using HGDIOBJ = std::uintptr_t;
using HDC = std::uintptr_t;
using HBITMAP = std::uintptr_t;
using HRGN = std::uintptr_t;
using HBRUSH = std::uintptr_t;
using HICON = std::uintptr_t;
using HCURSOR = std::uintptr_t;
using HWND = std::uintptr_t;
using HGLOBAL = std::uintptr_t;
using HMODULE = std::uintptr_t;

using COLORREF = std::uint32_t;  // red in the low byte, then green, then blue

}  // namespace velumor::platform
