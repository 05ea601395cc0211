// The real program with a console that, on a few lines typed at the prompt,
// meets what the chat itself never does: a runtime error, a critical error,
// a crash, a stack overflow. Everything else is the program as shipped.
#include <csignal>
#include <string_view>

#include "app/console.h"
#include "app/options.h"
#include "app/program.h"
#include "runtime/errors.h"
#include "runtime/strings.h"

namespace {

// Recurses until the thread's stack is gone: a real stack overflow, which
// the compiler cannot turn into a loop (each frame's bytes are used).
int overflow_the_stack(const volatile char* caller) {
    volatile char frame[64];  // smaller than a guard page: the stack runs into it
    frame[0] = static_cast<char>(caller != nullptr ? caller[0] + 1 : 1);
    if (frame[0] == 0 && caller == nullptr) return 0;  // never: keeps the recursion finite to the compiler
    return overflow_the_stack(frame) + frame[0];
}

class faulting_console final : public snarkwobble::console_chat_operations {
public:
    void line_input(snarkwobble::runtime_string* target) override {
        console_chat_operations::line_input(target);
        const std::string_view line = target->text();
        if (line == "raise") snarkwobble::raise_error(snarkwobble::ERROR_SUBSCRIPT_OUT_OF_RANGE);
        if (line == "critical") snarkwobble::raise_error(snarkwobble::ERROR_OUT_OF_MEMORY_STRINGS);  // shown at once
        if (line == "crash") std::raise(SIGSEGV);
        if (line == "overflow") overflow_the_stack(nullptr);
    }
};

}  // namespace

int main(int argc, char** argv) {
    static faulting_console console;
    return snarkwobble::program_main(snarkwobble::read_options(argc, argv), argc, argv, &console);
}
