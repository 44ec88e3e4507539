// Starts and ends: the least a run of a program linked as the tools costs.
int main() { return 0; }
