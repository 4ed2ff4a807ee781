// Replaced by the shell: window, web view and services.
int main() { return 0; }
