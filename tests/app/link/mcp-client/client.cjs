// Connects to the local endpoint with the official MCP client, as a command-line assistant would, and prints
// what it got as one JSON object: the tool names, then the result of every call asked for.
// Usage: node client.cjs <endpoint url> <key> <calls as JSON: [[name, arguments], ...]>
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

async function main() {
  const [url, key, callsText] = process.argv.slice(2);
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${key}` } },
  });
  const client = new Client({ name: "kestrune-endpoint-test", version: "1.0.0" });
  await client.connect(transport);
  const tools = (await client.listTools()).tools.map((tool) => tool.name);
  const results = [];
  for (const [name, args] of JSON.parse(callsText || "[]")) {
    results.push(await client.callTool({ name, arguments: args }));
  }
  await transport.terminateSession().catch(() => {});
  await client.close();
  process.stdout.write(JSON.stringify({ protocolVersion: transport.protocolVersion, tools, results }));
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + "\n");
  process.exit(1);
});
