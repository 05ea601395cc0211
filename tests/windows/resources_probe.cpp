// A program that only carries the program's resources, for the test that
// reads them back.
int main() { return 0; }
