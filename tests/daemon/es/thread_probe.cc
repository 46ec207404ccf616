// A process whose threads do what a test asks, each once the named pipe
// given has been opened for writing and closed:
//   thread_probe PIPE                    the main thread ends at once; a second
//                                        thread waits on PIPE, then the process
//                                        ends with it
//   thread_probe --exec PIPE PROGRAM...  the main thread waits for ever; a second
//                                        thread waits on PIPE, then runs PROGRAM
//                                        in place of the process
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string pipe_path;
char** program = nullptr;  // run by the second thread when set

void* WaitOnThePipe(void*) {
  std::ifstream in(pipe_path);
  std::string line;
  std::getline(in, line);
  if (program != nullptr) ::execv(program[0], program);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const bool exec = argc >= 4 && std::strcmp(argv[1], "--exec") == 0;
  if (!exec && argc != 2) return 2;
  pipe_path = argv[exec ? 2 : 1];
  if (exec) program = argv + 3;
  pthread_t waiter;
  if (pthread_create(&waiter, nullptr, WaitOnThePipe, nullptr) != 0) return 1;
  if (exec) {
    for (;;) ::pause();
  }
  pthread_exit(nullptr);
}
