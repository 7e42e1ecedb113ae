// Started once before the Windows suites so that Wine sets up its prefix.
int main() {
  return 0;
}
