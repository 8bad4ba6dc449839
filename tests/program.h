// SPDX-License-Identifier: MIT
// The program that the black-box tests run, and what it is: the platform
// it was built for, the launcher that runs it, and the kind of its build.
// Each is found once, from the environment and the build; what they make
// the program do otherwise is tests/platform.h's.
#pragma once

#include "platforms.h"
#include "process.h"

#include <algorithm>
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

// The platform is A_TEST_PLATFORM from the environment, as .ci/targets
// gives it, a row of .ci/platforms.json (platforms.h, written from it).
// Without it, the platform is the one whose program's name ends the
// program's, as a.exe and a.wasm do, or else the table's first, gnu.
namespace platform {

inline bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline const PlatformRow& platform_row()
{
    static const PlatformRow& found = []() -> const PlatformRow& {
        const char* named = std::getenv("A_TEST_PLATFORM");
        const std::string name = named != nullptr ? named : "";
        const auto row = std::find_if(platform_rows.begin(), platform_rows.end(), [&](const PlatformRow& p) {
            const std::string own = p.program;
            const std::size_t dot = own.find('.');
            return name.empty() ? dot != std::string::npos && ends_with(program(), own.substr(dot))
                                : name == p.platform;
        });
        if (row != platform_rows.end()) {
            return *row;
        }
        if (name.empty()) {
            return platform_rows.front();
        }
        std::string known;
        for (const PlatformRow& p : platform_rows) {
            known += (known.empty() ? "" : ", ") + std::string(p.platform);
        }
        throw std::invalid_argument("A_TEST_PLATFORM=" + name + ": not a platform of .ci/platforms.json: " + known);
    }();
    return found;
}

inline Kind kind()
{
    return platform_row().kind;
}

// The launcher, by the command name of the first word of A_TEST_LAUNCHER
// without its directory, as .ci/platforms.json lists the commands of each;
// "-" when the program runs by itself.
inline const LauncherRow& launcher_row()
{
    static const LauncherRow& found = []() -> const LauncherRow& {
        const std::string first = proc::launcher().empty() ? "-" : proc::launcher().front();
        const std::string name = first.substr(first.find_last_of('/') + 1);
        const auto is = [&](const LauncherCommand& c) {
            const std::string pattern = c.command;
            const std::size_t stem = pattern.size() - 1;
            return ends_with(pattern, "*") ? name.compare(0, stem, pattern, 0, stem) == 0 : name == pattern;
        };
        const auto command = std::find_if(launcher_commands.begin(), launcher_commands.end(), is);
        if (command == launcher_commands.end()) {
            throw std::invalid_argument("the launcher " + name + " is no command of .ci/platforms.json");
        }
        return *std::find_if(launcher_rows.begin(), launcher_rows.end(),
                             [&](const LauncherRow& l) { return l.launcher == command->launcher; });
    }();
    return found;
}

inline Launcher launcher()
{
    return launcher_row().launcher;
}

// What one run costs here, and so how much each test may run it.
inline const Costs& costs()
{
    return launcher_row().costs;
}

// What binutils' readelf shows of the program's program headers and
// symbols (the build's CMAKE_READELF, as tests/hardening.sh asks it), read
// once, when first asked: nothing for a program that is not ELF.
inline const std::string& elf_headers()
{
    static const std::string headers = [] {
        const std::string command = std::string("'") + A_READELF + "' -lsW '" + program() + "' 2>/dev/null";
        // NOLINTNEXTLINE(cert-env33-c): the build's own readelf, on the program, both quoted
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> shown(popen(command.c_str(), "r"), &pclose);
        std::string text;
        std::array<char, 4096> buffer{};
        for (std::size_t n = 0; shown && (n = std::fread(buffer.data(), 1, buffer.size(), shown.get())) > 0;) {
            text.append(buffer.data(), n);
        }
        return text;
    }();
    return headers;
}

// Whether the program names a dynamic loader.
inline bool dynamically_linked()
{
    return elf_headers().find("Requesting program interpreter") != std::string::npos;
}

// Whether the program carries gcov's run-time, as a build with A_COVERAGE
// does: its symbols name gcov's dump.
inline bool covered()
{
    return elf_headers().find(" __gcov_dump") != std::string::npos;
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
