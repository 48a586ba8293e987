// The command-line conventions every subcommand follows: the help formatter, the check for
// unknown commands and options with the nearest known one, and --version on every subcommand.
#include "cli.hpp"

#include <algorithm>

namespace app {

std::string help_formatter::make_option_opts(const CLI::Option* opt) const {
    // The label as declared (FILE, N, WxH); CLI11 appends its validators' text after a colon.
    std::string label = opt->get_type_name();
    if (opt->get_type_size() == 0 || label.empty()) return {};  // a flag
    label = label.substr(0, label.find(':'));
    if (label == "INT" || label == "UINT" || label == "INT64")
        label = "N";
    else if (label.empty() || label == "TEXT")
        label = "VALUE";
    std::string out = " " + label;
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    return out;
}

std::string help_formatter::make_option_desc(const CLI::Option* opt) const {
    // CLI11 indents each line after a newline under the first; break between words.
    constexpr std::size_t width = 70;
    const std::string& text = opt->get_description();
    std::string out;
    std::size_t line = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = std::min(text.find(' ', i), text.size());
        const std::string word = text.substr(i, end - i);
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        i = end + 1;
    }
    return out;
}

void apply_conventions(CLI::App& root) {
    root.formatter(std::make_shared<help_formatter>());
    root.set_version_flag("--version", version_text, "print the version and exit");
    root.set_help_flag("-h,--help", "print this help and exit");
    for (CLI::App* sub : root.get_subcommands({})) {
        sub->formatter(std::make_shared<help_formatter>());
        sub->set_version_flag("--version", version_text, "print the version and exit");
        sub->set_help_flag("-h,--help", "print this help and exit");
    }
}

bool asks_version(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--version") return true;
    }
    return false;
}

std::string nearest(const std::string& word, const std::vector<std::string>& known) {
    const auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    std::size_t best_distance = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const std::string& k : known) {
        const std::size_t d = k.rfind(word, 0) == 0 && word.size() >= 2 ? 1 : distance(word, k);
        if (d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    return best;
}

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string suggestion(const std::string& word, const std::vector<std::string>& known) {
    const std::string n = nearest(word, known);
    return n.empty() ? std::string() : "; did you mean " + quoted(n) + "?";
}

std::vector<std::string> command_names(const CLI::App& root) {
    std::vector<std::string> names;
    for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

}  // namespace

std::optional<std::string> unknown_word(const CLI::App& root, const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& first = args[0];
    if (first.empty() || first[0] != '-') {
        const CLI::App* sub = nullptr;
        for (const CLI::App* s : root.get_subcommands([](const CLI::App*) { return true; }))
            if (s->get_name() == first) sub = s;
        if (!sub) {
            const std::vector<std::string> names = command_names(root);
            std::string known;
            for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
            const std::string hint = suggestion(first, names);
            return "unknown command " + quoted(first) + (hint.empty() ? " (the commands: " + known + ")" : hint);
        }
        // Each word that looks like an option must be one of the subcommand's, unless it is the
        // value of the option before it (a negative number, say).
        std::vector<std::string> names;
        for (const CLI::Option* o : sub->get_options()) {
            for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
            for (const std::string& n : o->get_snames()) names.push_back("-" + n);
        }
        bool value_next = false;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--") break;
            if (value_next) {
                value_next = false;
                continue;
            }
            if (a.size() < 2 || a[0] != '-') continue;
            const std::string name = a.substr(0, a.find('='));
            const CLI::Option* o = nullptr;
            for (const CLI::Option* c : sub->get_options())
                if (c->check_name(name)) o = c;
            if (!o)
                return "unknown option " + quoted(name) + " for " + sub->get_name() +
                       (name.rfind("--", 0) == 0 ? suggestion(name, names) : std::string());
            value_next = o->get_type_size() != 0 && name.size() == a.size();
        }
    }
    return std::nullopt;
}

namespace {

// CLI11's wording without its type names: "--frames: 1 required N:INT in [1 - 9] missing" says
// "--frames needs a value (N)", "--display: foo not in {a,b}" says "--display: "foo" is not one of
// a, b", "The following argument was not expected: x" says "unexpected argument "x"".
std::string plain_words(std::string what) {
    const std::string expected = "The following argument was not expected: ";
    if (what.rfind(expected, 0) == 0) return "unexpected argument " + quoted(what.substr(expected.size()));
    const std::string::size_type colon = what.find(": ");
    if (what.rfind("-", 0) != 0 || colon == std::string::npos) return what;
    const std::string option = what.substr(0, colon);
    const std::string rest = what.substr(colon + 2);
    if (rest.rfind("1 required ", 0) == 0 && rest.size() > 8 && rest.substr(rest.size() - 8) == " missing") {
        std::string label = rest.substr(11, rest.size() - 19);
        label = label.substr(0, label.find(':'));
        return option + " needs a value (" + label + ")";
    }
    const std::string::size_type in = rest.find(" not in {");
    if (in != std::string::npos && rest.back() == '}') {
        std::string choices = rest.substr(in + 9, rest.size() - in - 10);
        for (std::string::size_type c = choices.find(','); c != std::string::npos; c = choices.find(',', c + 2))
            choices.replace(c, 1, ", ");
        return option + ": " + quoted(rest.substr(0, in)) + " is not one of " + choices;
    }
    return what;
}

}  // namespace

std::string parse_error_message(const CLI::App& root, const CLI::ParseError& e) {
    // The subcommand that was being parsed, for where its help is.
    std::string where = "lightshow";
    for (const CLI::App* s : root.get_subcommands()) where += " " + s->get_name();
    return plain_words(e.what()) + "\n" + "lightshow: see `" + where + " --help`";
}

}  // namespace app
