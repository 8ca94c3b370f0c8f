// A temporary folder that the test works in: the current folder while the
// sandbox lives, removed afterwards; and the reading and writing of its
// files by name.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/CurrentFolder.h"
#include "tests/TempFolder.h"

class Sandbox {
public:
    const std::filesystem::path& Dir() const { return folder_.Path(); }

    static void Write(const std::string& name, const std::string& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string& name) { return std::filesystem::exists(name); }

    // Every file in the folder with its bytes, to show nothing changed.
    std::map<std::string, std::string> Snapshot() const { return SnapshotOf(Dir()); }
    static std::map<std::string, std::string> SnapshotOf(const std::filesystem::path& dir) {
        std::map<std::string, std::string> files;
        for (auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) files[e.path().filename().string()] = Read(e.path().string());
        return files;
    }

private:
    TempFolder folder_;
    CurrentFolder current_{folder_.Path()};  // left before the folder goes
};
