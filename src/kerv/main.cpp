/*
 * Returns run_kerv's result as the exit code, or reports an escaping std::exception and returns
 * EXIT_CODE_ERROR.
 */
#include <exception>
#include <iostream>

#include "kerv/cli/app.h"
#include "kerv/cli/exit_codes.h"

int main(int argc, char** argv) {
  try {
    return kerv::run_kerv(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "kerv: " << error.what() << std::endl;
    return kerv::EXIT_CODE_ERROR;
  }
}
