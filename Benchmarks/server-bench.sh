#!/usr/bin/env bash
# Sets up and builds, then prints the server benchmark table: dovremark-mcp beside a minimal MCP
# server on the official TypeScript SDK, measured in the same run (medians). Arguments: [runs].
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup" >&2
"$root/scripts/build" >&2
exec "$root/build/ServerBenchmark" "$root/build/dovremark-mcp" "$root" "$@"
