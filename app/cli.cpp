// The command-line conventions every subcommand follows: the help formatter, the check for
// unknown commands and options with the nearest known one, and --version on every subcommand.
#include "cli.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "files/quote.hpp"

namespace app {

// Builds what follows an option's names: a space and one label, or nothing for a flag. A type name
// of "N:INT in [1 - 9]" is cut at the colon to " N", and a bare CLI11 type name becomes N or
// VALUE.
std::string help_formatter::make_option_opts(const CLI::Option* opt) const {
    // The label as declared (FILE, N, WxH); CLI11 appends its validators' text after a colon.
    std::string label = opt->get_type_name();
    // This test comes before the cut at the colon. A label that is empty only after the cut
    // belongs to an option that does take a value, and is shown as VALUE.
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

// Falls back to 80 when output is piped, the ioctl fails or the terminal reports 0 columns. A
// 40-column terminal still gives 60, so descriptions keep some room beside the names.
std::size_t help_width() {
    winsize ws{};
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return std::max<std::size_t>(60, ws.ws_col);
    return 80;
}

// Fills each line greedily and breaks only at spaces. At width 10, "one two three" puts "one two"
// (7) on the first line, since 7 + 1 + 5 is over 10. A newline already in the text counts as an
// ordinary character of its word.
std::string wrapped(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = std::min(text.find(' ', i), text.size());
        const std::string word = text.substr(i, end - i);
        // The line > 0 test keeps a word longer than the width from starting with an empty line;
        // such a word stands unbroken on a line of its own.
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        // Steps over the space. After the last word, end is text.size(), so this passes the end
        // and stops the loop.
        i = end + 1;
    }
    return out;
}

// The name column must stay well below width_: the description width is an unsigned subtraction
// that would wrap round to a huge value. With help_width() at 60 or more, 60 - 28 - 1 leaves at
// least 31 columns.
help_formatter::help_formatter() : width_(help_width()) { column_width(28); }

std::string help_formatter::make_option_desc(const CLI::Option* opt) const {
    // CLI11 indents each line after a newline under the first.
    return wrapped(opt->get_description(), width_ - get_column_width() - 1);
}

// Lays out one row of the command list: the name padded to the name column, then its description.
// A name that leaves no space before the description gets its own line; at 28 columns that starts
// at 26 characters, as two are indentation.
std::string help_formatter::make_subcommand(const CLI::App* sub) const {
    std::string name = "  " + sub->get_display_name();
    if (name.size() + 1 > get_column_width())
        name += "\n" + std::string(get_column_width(), ' ');
    else
        name.resize(get_column_width(), ' ');
    std::string text = wrapped(sub->get_description(), width_ - get_column_width() - 1);
    // Here the lines after the first are indented by hand, to stand under the first. The search
    // resumes after the newline just handled, so each one is indented once.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        text.insert(at + 1, get_column_width(), ' ');
    return name + text + "\n";
}

std::string help_formatter::make_description(const CLI::App* app) const {
    const std::string& d = app->get_description();
    return d.empty() ? std::string() : wrapped(d, width_) + "\n";
}

// Lines that start with a space are kept as written (examples, tables); the others are joined
// into paragraphs, which end at a blank line, and wrapped.
std::string help_formatter::make_footer(const CLI::App* app) const {
    const std::string& f = app->get_footer();
    if (f.empty()) return {};
    std::string out, paragraph;
    // Puts out the paragraph gathered so far, if there is one. It must run before a blank or
    // indented line is written, or that line would come out ahead of the text it follows.
    const auto flush = [&] {
        if (!paragraph.empty()) out += wrapped(paragraph, width_) + "\n";
        paragraph.clear();
    };
    std::size_t i = 0;
    // i may equal f.size(): after a trailing newline one last, empty line is still read, and
    // substr accepts that position.
    while (i <= f.size()) {
        const std::size_t end = std::min(f.find('\n', i), f.size());
        const std::string line = f.substr(i, end - i);
        if (line.empty()) {
            flush();
            out += "\n";
        } else if (line[0] == ' ') {
            flush();
            out += line + "\n";
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
        i = end + 1;
    }
    // A footer that ends in plain text still has its last paragraph waiting here.
    flush();
    return "\n" + out;
}

namespace {

// The heading each option is listed under, by its long name; the rest stay under "Options".
const char* group_of(const std::string& name) {
    // Names are matched whole, with their dashes; FILE is the positional argument, which has none.
    // An option missing from this table gets nullptr from group_of and keeps the heading it had.
    static const std::pair<const char*, const char*> groups[] = {
        {"FILE", "Which show"},
        {"--build", "Which show"},
        {"--scene", "Which show"},
        {"--no-rotate", "Which show"},
        {"--click", "Which show"},
        {"--strict", "Which show"},
        {"--frames", "How much of it"},
        {"--cycle", "How much of it"},
        {"--duration", "How much of it"},
        {"--speed", "How much of it"},
        {"--out", "Output"},
        {"--size", "Output"},
        {"--fps", "Output"},
        {"--jobs", "Output"},
        {"--compress", "Output"},
        {"--no-buttons", "Output"},
        {"--lights", "LED lights"},
        {"--media", "LED lights"},
        {"--sparse", "LED lights"},
        {"--picture", "LED lights"},
        {"--display", "Screen"},
        {"--fullscreen", "Screen"},
        {"--root", "Screen"},
        {"--window-id", "Screen"},
        {"--background", "Screen"},
        {"--layer", "Screen"},
        {"--span", "Screen"},
        {"--rotate", "Screen"},
        {"--listen", "Remote control"},
        {"--token", "Remote control"},
        {"--site", "Remote control"},
        {"--mqtt", "Remote control"},
        {"--schedule", "Remote control"},
        {"--sync-clock", "Remote control"},
    };
    for (const auto& [option, group] : groups)
        if (name == option) return group;
    return nullptr;
}

// What each command's help shows last: a few command lines to start from.
const char* examples_of(const std::string& command) {
    // Each line of these texts starts with spaces, so that make_footer keeps it as written rather
    // than joining it into a paragraph.
    static const std::pair<const char*, const char*> examples[] = {
        {"play",
         "  lightshow                                the show in a window or terminal\n"
         "  lightshow play --scene tree --fullscreen\n"
         "  lightshow play mine/build.json --watch     reload it on every save\n"
         "  lightshow play --display none --lights assets/lights.json"},
        {"trace",
         "  lightshow trace -n 1000 --click to_tree@300 > trace.jsonl\n"
         "  lightshow trace scenes/mine.json -n 60"},
        {"check",
         "  lightshow check\n"
         "  lightshow check mine/build.json --lights mine/lights.json"},
        {"render",
         "  lightshow render --cycle --size 270x480 -o show.gif\n"
         "  lightshow render --duration 10s -o show.mp4\n"
         "  lightshow render -n 240 -o frames/f%04d.png\n"
         "  lightshow render --cycle --lights assets/lights.json -o show.fseq\n"
         "  lightshow render -n 120 -o - | display -   a PNG on standard output"},
        {"timeline", "  lightshow timeline --cycle -o timeline.png"},
        {"lights", "  lightshow lights assets/lights.json --picture layout.png"},
        {"scenes", "  lightshow scenes\n  lightshow scenes mine/build.json"},
        {"serve",
         "  lightshow serve --lights assets/lights.json\n  lightshow serve --listen 0.0.0.0:8080 --token "
         "~/.lightshow-token"},
    };
    for (const auto& [name, text] : examples)
        if (command == name) return text;
    return nullptr;
}

}  // namespace

// Run this once, after the subcommands and their options are declared: what is added later gets no
// formatter or heading, and a second run would append the examples again.
void apply_conventions(CLI::App& root) {
    root.formatter(std::make_shared<help_formatter>());
    root.set_version_flag("--version", version_text, "print the version and exit");
    root.set_help_flag("-h,--help", "print this help and exit");
    for (CLI::App* sub : root.get_subcommands({})) {
        sub->formatter(std::make_shared<help_formatter>());
        sub->set_version_flag("--version", version_text, "print the version and exit");
        sub->set_help_flag("-h,--help", "print this help and exit");
        for (CLI::Option* o : sub->get_options({})) {
            if (o->get_group() != "Options" && o->get_group() != "Positionals") continue;  // hidden or placed
            // CLI11 keeps long names without their dashes, so they are put back to match the table
            // in group_of. A positional has no long name and goes by get_name().
            const std::string name = o->get_lnames().empty() ? o->get_name() : "--" + o->get_lnames().front();
            if (const char* g = group_of(name)) o->group(g);
        }
        // The blank line ends the footer's last paragraph, so "Examples:" starts its own; the
        // indented line after it then makes make_footer flush that heading.
        if (const char* e = examples_of(sub->get_name()))
            sub->footer(sub->get_footer() + (sub->get_footer().empty() ? "" : "\n\n") + "Examples:\n" + e);
    }
}

// Stops at a lone "--" because the words after it are plain arguments, even one spelled
// "--version".
bool asks_version(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--version") return true;
    }
    return false;
}

std::string nearest(const std::string& word, const std::vector<std::string>& known) {
    // Edit distance by insertions, deletions and substitutions, keeping one row of the usual
    // table. "plya" to "play" is 2, as a swap of neighbours costs two substitutions.
    const auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                // At this point row[j] is still the previous row's value, row[j - 1] is already
                // this row's, and diagonal holds the previous row's j - 1, saved before it was
                // overwritten.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    // One more than the edits allowed, as the comparison below is strict: a 4-letter word may be 2
    // edits away, a 12-letter one 4.
    std::size_t best_distance = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const std::string& k : known) {
        // A prefix of two or more letters counts as one edit however much is left out: "ren" finds
        // "render", which at 3 edits would be too far.
        const std::size_t d = k.rfind(word, 0) == 0 && word.size() >= 2 ? 1 : distance(word, k);
        // On a tie the earlier entry of known stays.
        if (d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    return best;
}

namespace {

std::string suggestion(const std::string& word, const std::vector<std::string>& known) {
    const std::string n = nearest(word, known);
    return n.empty() ? std::string() : "; did you mean " + engine::in_quotes(n) + "?";
}

std::vector<std::string> command_names(const CLI::App& root) {
    std::vector<std::string> names;
    // The filter that accepts everything is needed: get_subcommands() without one returns only the
    // subcommands already parsed.
    for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

}  // namespace

// Checks the first word against the commands, then the later words against that command's options.
// It only looks for unknown names; missing or bad values are left to the parse.
std::optional<std::string> unknown_word(const CLI::App& root, const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& first = args[0];
    // An option in first place skips the checks here and gives nullopt; an empty first word is
    // reported as an unknown command.
    if (first.empty() || first[0] != '-') {
        const CLI::App* sub = nullptr;
        for (const CLI::App* s : root.get_subcommands([](const CLI::App*) { return true; }))
            if (s->get_name() == first) sub = s;
        if (!sub) {
            const std::vector<std::string> names = command_names(root);
            std::string known;
            for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
            const std::string hint = suggestion(first, names);
            return "unknown command " + engine::in_quotes(first) +
                   (hint.empty() ? " (the commands: " + known + ")" : hint);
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
            // A lone "-" is an argument, not an option, as in "-o -" for standard output.
            if (a.size() < 2 || a[0] != '-') continue;
            const std::string name = a.substr(0, a.find('='));
            const CLI::Option* o = nullptr;
            // Compares only the part before "=", so "--size=270x480" is looked up as "--size".
            for (const CLI::Option* c : sub->get_options())
                if (c->check_name(name)) o = c;
            // Only long options get a suggestion. Two short ones such as "-x" and "-n" are a
            // single edit apart, so nearly any would seem close.
            if (!o)
                return "unknown option " + engine::in_quotes(name) + " for " + sub->get_name() +
                       (name.rfind("--", 0) == 0 ? suggestion(name, names) : std::string());
            // The next word is skipped only if the option takes a value and has none attached:
            // after "--frames" a "-5" is its value, after "--frames=5" the next word is checked.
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
    if (what.rfind(expected, 0) == 0) return "unexpected argument " + engine::in_quotes(what.substr(expected.size()));
    const std::string::size_type colon = what.find(": ");
    // Only messages of the form "-option: reason" are reworded below; others pass through
    // unchanged.
    if (what.rfind("-", 0) != 0 || colon == std::string::npos) return what;
    const std::string option = what.substr(0, colon);
    const std::string rest = what.substr(colon + 2);
    if (rest.rfind("1 required ", 0) == 0 && rest.size() > 8 && rest.substr(rest.size() - 8) == " missing") {
        // 11 is the length of "1 required " and 19 adds the 8 of " missing", which leaves "N:INT
        // in [1 - 9]"; the cut at the colon then gives "N".
        std::string label = rest.substr(11, rest.size() - 19);
        label = label.substr(0, label.find(':'));
        return option + " needs a value (" + label + ")";
    }
    const std::string::size_type in = rest.find(" not in {");
    if (in != std::string::npos && rest.back() == '}') {
        // " not in {" has 9 characters and the closing brace 1. For "foo not in {a,b}", in is 3
        // and the size 16, so 3 characters from position 12 give "a,b".
        std::string choices = rest.substr(in + 9, rest.size() - in - 10);
        // The search goes on 2 past the comma, beyond the ", " just put in; starting at c again
        // would find the same comma forever.
        for (std::string::size_type c = choices.find(','); c != std::string::npos; c = choices.find(',', c + 2))
            choices.replace(c, 1, ", ");
        return option + ": " + engine::in_quotes(rest.substr(0, in)) + " is not one of " + choices;
    }
    return what;
}

}  // namespace

std::string parse_error_message(const CLI::App& root, const CLI::ParseError& e) {
    // The subcommand that was being parsed, for where its help is.
    std::string where = "lightshow";
    // Without a filter this lists the subcommands met in the parse, so a failure in render points
    // to `lightshow render --help`, and one before any subcommand to `lightshow --help`.
    for (const CLI::App* s : root.get_subcommands()) where += " " + s->get_name();
    return plain_words(e.what()) + "\n" + "lightshow: see `" + where + " --help`";
}

}  // namespace app
