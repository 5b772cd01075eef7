#include "startup/headless_start.h"

int main() {
  return vellorand::startup::run_headless_start();
}
