// SPDX-License-Identifier: MIT
// The program that the black-box tests run, and what it is: the platform
// it was built for, the launcher that runs it, and the kind of its build.
// Each is found once, from the environment and the build; what they make
// the program do otherwise is tests/platform.h's.
#pragma once

#include "process.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

inline const std::string& program()
{
    static const std::string path = [] {
        const char* chosen = std::getenv("A_TEST_PROGRAM");
        return std::string(chosen != nullptr && *chosen != '\0' ? chosen : A_PROGRAM);
    }();
    return path;
}

inline bool under_launcher()
{
    return !proc::launcher().empty();
}

// The platform is A_TEST_PLATFORM from the environment, as .ci/targets
// gives it: gnu (the default), libc++, windows or wasi. Without it, a
// program whose name ends in .exe is taken for a Windows build and one
// ending in .wasm for a WASI one.
namespace platform {

enum class Kind { Gnu, Libcxx, Windows, Wasi };

inline bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline Kind kind()
{
    static const Kind found = [] {
        const char* named = std::getenv("A_TEST_PLATFORM");
        const std::string name = named != nullptr ? named : "";
        if (name == "gnu") {
            return Kind::Gnu;
        }
        if (name == "libc++") {
            return Kind::Libcxx;
        }
        if (name == "windows" || (name.empty() && ends_with(program(), ".exe"))) {
            return Kind::Windows;
        }
        if (name == "wasi" || (name.empty() && ends_with(program(), ".wasm"))) {
            return Kind::Wasi;
        }
        if (name.empty()) {
            return Kind::Gnu;
        }
        throw std::invalid_argument("A_TEST_PLATFORM=" + name + ": not gnu, libc++, windows or wasi");
    }();
    return found;
}

inline bool windows()
{
    return kind() == Kind::Windows;
}

inline bool wasi()
{
    return kind() == Kind::Wasi;
}

// The launcher, by the command name of the first word of A_TEST_LAUNCHER
// without its directory; None when the program runs by itself.
enum class Launcher { None, Qemu, Valgrind, Wine, Node, Other };

inline Launcher launcher()
{
    static const Launcher found = [] {
        if (proc::launcher().empty()) {
            return Launcher::None;
        }
        const std::string& first = proc::launcher().front();
        const std::string name = first.substr(first.find_last_of('/') + 1);
        if (name.compare(0, 5, "qemu-") == 0) {
            return Launcher::Qemu;
        }
        if (name == "valgrind") {
            return Launcher::Valgrind;
        }
        if (name == "wine") {
            return Launcher::Wine;
        }
        if (name == "wasi-run.mjs" || name == "node") {
            return Launcher::Node;
        }
        return Launcher::Other;
    }();
    return found;
}

// Whether the program names a dynamic loader, as binutils' readelf shows
// its program headers (the build's CMAKE_READELF, as tests/hardening.sh
// asks it). A program that is not ELF has none.
inline bool dynamically_linked()
{
    static const bool dynamic = [] {
        const std::string command = std::string("'") + A_READELF + "' -lW '" + program() + "' 2>/dev/null";
        // NOLINTNEXTLINE(cert-env33-c): the build's own readelf, on the program, both quoted
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> headers(popen(command.c_str(), "r"), &pclose);
        std::string text;
        std::array<char, 4096> buffer{};
        for (std::size_t n = 0; headers && (n = std::fread(buffer.data(), 1, buffer.size(), headers.get())) > 0;) {
            text.append(buffer.data(), n);
        }
        return text.find("Requesting program interpreter") != std::string::npos;
    }();
    return dynamic;
}

// Whether the program is the one built here under AddressSanitizer.
inline bool sanitized()
{
#if defined(A_PROGRAM_SANITIZED)
    return program() == A_PROGRAM;
#else
    return false;
#endif
}

} // namespace platform
