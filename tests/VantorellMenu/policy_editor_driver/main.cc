// A test-only console program over the policy editor's model: each verb
// runs one part of it on its arguments and prints the outcome. Never
// installed.
#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "policy_editor_driver/edit_verb.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "edit") {
    return vantorell::menu::driver::RunEditVerb(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  std::fputs("usage: policy_editor_driver edit ...\n", stderr);
  return 2;
}
