// The whole of `lightshow`: parses the command line, runs the chosen subcommand, and is the one
// place where errors become messages and exit codes (0 done, 1 bad input files, 2 bad command
// line). main.cpp calls it, as the Windows screensaver does with the command it makes.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "engine/errors.hpp"
#include "files/end_signals.hpp"

namespace {

// Every command, and the help text of the program as a whole.
void add_commands(CLI::App& root, app::command& chosen) {
    root.name("lightshow");
    root.require_subcommand(0, 1);
    app::add_play_command(root, chosen);
    app::add_trace_command(root, chosen);
    app::add_check_command(root, chosen);
    app::add_render_command(root, chosen);
    app::add_timeline_command(root, chosen);
    app::add_lights_command(root, chosen);
    app::add_serve_command(root, chosen);
    app::add_scenes_command(root, chosen);
    app::add_new_command(root, chosen);
    app::apply_conventions(root);
    // Set after the subcommands are made, so only the top-level help says it.
    root.footer(
        "Without a subcommand, lightshow plays the show: `lightshow [play options]`.\n"
        "Run `lightshow help COMMAND` (or `lightshow COMMAND --help`) for a command's options.");
}

// Runs the chosen command; every failure is one line on stderr and its status (2 for a usage
// error).
int run_chosen(const app::command& chosen) {
    try {
        return chosen();
    } catch (const app::usage_error& e) {
        std::cerr << "lightshow: " << e.what() << '\n';
        return 2;
    } catch (const engine::load_error& e) {
        std::cerr << "lightshow: " << e.what() << '\n';
        return 1;
    } catch (const engine::input_error& e) {
        std::cerr << "lightshow: " << e.what() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        // Without a word on what: the place that ran out names itself where it can (a runtime_error).
        std::cerr << "lightshow: out of memory (the system would give no more)\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "lightshow: " << e.what() << '\n';
        return 1;
    }
}

int run_program(int argc, char** argv) {
    CLI::App root{"lightshow: an endless animated light show of light chains and scene buttons."};
    app::command chosen;
    add_commands(root, chosen);

    // `lightshow` alone, or followed by play's options or FILE, plays the show.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (app::asks_version(args)) {
        std::cout << app::version_text << '\n';
        return 0;
    }
    // `lightshow help [COMMAND]` is `lightshow [COMMAND] --help`.
    if (!args.empty() && args[0] == "help") {
        if (args.size() > 2) {
            std::cerr << "lightshow: help takes at most one command, got " << args.size() - 1 << " words\n";
            return 2;
        }
        args = args.size() == 2 ? std::vector<std::string>{args[1], "--help"} : std::vector<std::string>{"--help"};
    }
    // A .json file first is play's FILE (a build, or a scene to play on its own).
    const auto json_file = [](const std::string& a) {
        return a.size() > 5 && a.compare(a.size() - 5, 5, ".json") == 0;
    };
    if (args.empty() || (args[0].size() > 1 && args[0][0] == '-' && args[0] != "-h" && args[0] != "--help") ||
        json_file(args[0]))
        args.insert(args.begin(), "play");
    if (const std::optional<std::string> unknown = app::unknown_word(root, args)) {
        std::cerr << "lightshow: " << *unknown << '\n';
        return 2;
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first

    try {
        root.parse(args);
    } catch (const CLI::CallForHelp& e) {
        return root.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return root.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return root.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "lightshow: " << app::parse_error_message(root, e) << '\n';
        return 2;
    }
    if (!chosen) {
        std::cout << root.help();
        return 0;
    }
    return run_chosen(chosen);
}

}  // namespace

// What was written to stdout counts only once it is out: a failed flush or close is exit 1. A
// show ended by a signal ends as that signal does, once it has closed everything.
int app::lightshow_main(int argc, char** argv) {
    render::catch_end_signals();
    const int code = run_program(argc, argv);
    const bool written = app::close_stdout();
    if (const int sig = render::end_signal()) render::end_as_signal(sig);
    return written ? code : 1;
}
