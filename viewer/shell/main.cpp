// The viewer: start-up, then for ever the waiting keys and one frame.
#include "render/render.h"
#include "shell/shell.h"

int main() {
    startup();
    for (;;) {
        process_events();
        draw_screen();
    }
}
