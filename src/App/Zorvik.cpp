// Program entry. Filled in with the start and stop order of the program.
int main() { return 0; }
