// A temporary folder that the test works in; removed again afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/Update.h"
#include "framework/Files.h"

class Sandbox {
public:
    Sandbox() : previous_(std::filesystem::current_path()) {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("kqe-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        // Give back write rights that a test took away, so removal works.
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }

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
    std::map<std::string, std::string> Snapshot() const { return SnapshotOf(dir_); }
    static std::map<std::string, std::string> SnapshotOf(const std::filesystem::path& dir) {
        std::map<std::string, std::string> files;
        for (auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) files[e.path().filename().string()] = Read(e.path().string());
        return files;
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

// The engine's state lives for the process; each test starts a fresh run.
inline void ResetRun() {
    DatList.Clear();
    UpdList.Clear();
    KeyList.Clear();
    ValueList.Clear();
    TailList.Clear();
    LoadFailed = false;
}

// A string list holding these lines.
inline TStringList ListOf(std::vector<std::string> lines) {
    TStringList list;
    list.Assign(std::move(lines));
    return list;
}
