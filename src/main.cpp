#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/command_env.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tavrin::app::ProcessEnv process;
  return tavrin::app::Run(process.env(), args);
}
