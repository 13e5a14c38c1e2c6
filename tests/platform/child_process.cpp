// A child process for the tests of the command layer. Options, applied in this order:
//   --child         start a copy of this program with --sleep 60 and print its pid
//   --out N         write N bytes of 'x' to stdout (--err N: to stderr)
//   --read          read stdin to its end
//   --sleep S       sleep S seconds
//   --exit C        exit with code C (default 0)
// It always prints its own pid first, on a line of its own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void writeBytes(std::FILE* stream, long count)
{
    const std::string block(4096, 'x');
    while (count > 0) {
        const long chunk = count < 4096 ? count : 4096;
        std::fwrite(block.data(), 1, static_cast<size_t>(chunk), stream);
        count -= chunk;
    }
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::printf("%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    int code = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--child") {
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl(argv[0], argv[0], "--sleep", "60", static_cast<char*>(nullptr));
                std::_Exit(127);
            }
            std::printf("%d\n", static_cast<int>(child));
            std::fflush(stdout);
        } else if (args[i] == "--out" && hasValue) {
            writeBytes(stdout, std::atol(args[++i].data()));
        } else if (args[i] == "--err" && hasValue) {
            writeBytes(stderr, std::atol(args[++i].data()));
        } else if (args[i] == "--read") {
            while (std::fgetc(stdin) != EOF) { }
        } else if (args[i] == "--sleep" && hasValue) {
            ::sleep(static_cast<unsigned>(std::atoi(args[++i].data())));
        } else if (args[i] == "--exit" && hasValue) {
            code = std::atoi(args[++i].data());
        }
    }
    return code;
}
