// Entry point of the MCP server (the message loop arrives with the server).
int main() { return 0; }
