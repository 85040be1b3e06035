// Entry point: hands the command line, the environment and the console host to RunProgram.
int main() { return 0; }
