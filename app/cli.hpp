// The conventions of `lightshow`'s command line that hold for every subcommand: help that shows
// one label per option and no type noise, unknown commands and options named as such with the
// nearest known one, and --version wherever --help is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace app {

inline constexpr const char* version_text = "lightshow 0.1.0";

// A bad command-line value found once the build is known (a --scene the build lacks): exit 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Help that shows each option as `--out FILE` or `-s,--scene N`: its label alone, no type, range,
// default or REQUIRED (descriptions say those in words).
// Every line fits the width help is shown at: the terminal's, or 80 columns when it is not one.
class help_formatter : public CLI::Formatter {
public:
    help_formatter();
    std::string make_option_opts(const CLI::Option* opt) const override;
    std::string make_option_desc(const CLI::Option* opt) const override;  // wrapped beside the names
    std::string make_subcommand(const CLI::App* sub) const override;      // a command and its line, wrapped
    std::string make_description(const CLI::App* app) const override;     // wrapped to the width
    std::string make_footer(const CLI::App* app) const override;          // paragraphs wrapped, indented kept

private:
    std::size_t width_;  // columns in all
};

// The width help is wrapped to: the terminal's columns on standard output (at least 60), else 80.
std::size_t help_width();

// `text` broken between words into lines of at most `width` columns.
std::string wrapped(const std::string& text, std::size_t width);

// Sets the formatter and a --version flag on `root` and every subcommand, puts each option under
// its group's heading and adds each command's examples to its help.
void apply_conventions(CLI::App& root);

// What the arguments (program name left out, subcommand first) get wrong before CLI11 sees
// them: an unknown command or an option the chosen subcommand does not have. The message, or
// nullopt when every word is known.
std::optional<std::string> unknown_word(const CLI::App& root, const std::vector<std::string>& args);

// Whether --version is asked for (anywhere before a lone "--").
bool asks_version(const std::vector<std::string>& args);

// The known word closest to `word` (few edits, or `word` a prefix of it), or "" when none is.
std::string nearest(const std::string& word, const std::vector<std::string>& known);

// A CLI11 parse error as `lightshow:` message lines: what is wrong, then where help is.
std::string parse_error_message(const CLI::App& root, const CLI::ParseError& e);

}  // namespace app
