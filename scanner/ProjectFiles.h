#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The project names that project files hold. Any local user can write these files, so every reader takes
// time in proportion to the bytes it is given and never trusts their shape.
namespace ProjectFiles {

// The longest name kept.
inline constexpr qsizetype longestName = 200;

// A name from someone else's file, fit for one line of the row: control characters become spaces, runs of
// spaces one, and it is cut to `longestName`.
[[nodiscard]] QString cleanName(QString name);

// package.json: the top-level "name".
[[nodiscard]] std::optional<QString> packageJsonName(const QByteArray &bytes);
// `name = "..."` (escapes read) or `name = '...'` in the TOML table `table`, a trailing comment allowed: enough of
// TOML for the two project files that hold one. `[[...]]` (an array of tables) leaves every table.
[[nodiscard]] std::optional<QString> tomlName(const QByteArray &bytes, QStringView table);
// Cargo.toml: [package] name.
[[nodiscard]] std::optional<QString> cargoName(const QByteArray &bytes);
// pyproject.toml: [project] name.
[[nodiscard]] std::optional<QString> pyprojectName(const QByteArray &bytes);
// go.mod: the module path's last element; a major-version suffix ("/v2") names no project, so the one before.
[[nodiscard]] std::optional<QString> goModuleName(const QByteArray &bytes);

struct Reader
{
    const char *fileName;
    std::optional<QString> (*name)(const QByteArray &bytes);
};

// The project files in the order a folder is asked for them: the first one present names the project.
inline constexpr std::array<Reader, 4> readers{{
    {"package.json", packageJsonName},
    {"Cargo.toml", cargoName},
    {"pyproject.toml", pyprojectName},
    {"go.mod", goModuleName},
}};

} // namespace ProjectFiles
