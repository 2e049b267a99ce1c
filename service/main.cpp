// vorka-service: the reference VORKA_0602 weighing service on loopback.
#include "service/server.h"

int main(int argc, char** argv) {
  return vorka::service::ServiceMain(argc, argv);
}
