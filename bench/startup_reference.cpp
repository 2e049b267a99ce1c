// An empty program linked with exactly the probe's shared libraries: the floor
// of any process start-up on this machine.
int main() {
  return 0;
}
