// Nothing of its own: linked against one library with every shared library
// of that library's link interface kept, so its dynamic section lists them.
int main() { return 0; }
