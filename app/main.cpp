// `lightshow`: parses the command line, runs the chosen subcommand, and is the one place where
// errors become messages and exit codes (0 done, 1 bad input files, 2 bad command line).
#include <cstdio>
#include <exception>
#include <iostream>

#include "commands.hpp"
#include "engine/errors.hpp"
#include "light_chain/light_chain.hpp"
#include "scene_switch/scene_switch.hpp"

namespace app {

const engine::registry& components() {
    static const engine::registry types = [] {
        engine::registry r;
        light_chain::register_components(r);
        scene_switch::register_components(r);
        return r;
    }();
    return types;
}

}  // namespace app

int main(int argc, char** argv) {
    CLI::App root{"lightshow: an endless animated light show of light chains and scene buttons."};
    root.set_version_flag("--version", "lightshow 0.1.0");
    root.require_subcommand(0, 1);
    app::command chosen;
    app::add_trace_command(root, chosen);
    app::add_check_command(root, chosen);

    try {
        root.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return root.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return root.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return root.exit(e);
    } catch (const CLI::ParseError& e) {
        root.exit(e);
        return 2;
    }
    if (!chosen) {
        std::cout << root.help();
        return 0;
    }
    try {
        return chosen();
    } catch (const engine::load_error& e) {
        std::cerr << "lightshow: " << e.what() << '\n';
        return 1;
    } catch (const engine::input_error& e) {
        std::cerr << "lightshow: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "lightshow: " << e.what() << '\n';
        return 1;
    }
}
