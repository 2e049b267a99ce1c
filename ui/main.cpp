// vorka-client: the desktop test client of the weighing-document service.
#include "ui/shell.h"

int main(int argc, char** argv) {
  ui::TApplication app(argc, argv);
  return ui::RunMainWindow();
}
