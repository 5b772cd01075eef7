/*
 * Hands control to run_program_start, whose return value becomes the exit code.
 */
#include "startup/program_start.h"

int main() {
  return vellorand::startup::run_program_start();
}
