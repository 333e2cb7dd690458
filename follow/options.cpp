/*
 * Parses the command line with CLI11, where --help and --version end the program and any other
 * argument is an error.
 */
#include "follow.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

void readoptions(int argc, char** argv) {
    CLI::App app{"Starts the foldscope viewer installed beside it and follows its keys. After "
                 "each key that changes what the viewer samples or the region inside its "
                 "selection box it prints one line: the foldscope-export options that sample the "
                 "cloud on screen, a tab, and those of the region that the next Return samples.",
                 program};
    app.set_version_flag("--version", std::string(program) + " " + FOLDSCOPE_VERSION);
    // Success derives from ParseError, so its handler must come first, or --help would end with
    // status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) { // --help or --version
        app.exit(e, std::cout);
        // Flushing here lets a failed write, as on a full disk, be reported before exiting with 0.
        if (!std::cout.flush())
            fail(std::string("cannot write standard output: ") + std::strerror(errno));
        std::exit(0);
    } catch (const CLI::ParseError& e) {
        fail(std::string(e.what()) + "\nRun with --help for more information.", 2);
    }
}
