// Ends its main thread while a second thread waits on the named pipe given
// as its one argument; the process ends when that thread has read to the
// pipe's end (a writer opened and closed it).
#include <pthread.h>

#include <fstream>
#include <string>

namespace {

std::string pipe_path;

void* WaitOnThePipe(void*) {
  std::ifstream in(pipe_path);
  std::string line;
  std::getline(in, line);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  pipe_path = argv[1];
  pthread_t waiter;
  if (pthread_create(&waiter, nullptr, WaitOnThePipe, nullptr) != 0) return 1;
  pthread_exit(nullptr);
}
