// A small MCP server made with the SDK's own server classes, on loopback: the peer that
// brovik-mcp's forwarding is checked against, apart from any daemon.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { z } from 'zod';

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

function newServer() {
  const server = new McpServer({ name: 'fixture', version: '1.0.0' }, { capabilities: { logging: {} } });
  server.registerTool('echo', { description: 'Returns its text', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text }] }));
  server.registerTool('slow', { description: 'Reports progress twice, then answers', inputSchema: { ms: z.number() } },
    async ({ ms }, extra) => {
      const token = extra._meta?.progressToken;
      for (let step = 1; step <= 2; step++) {
        await sleep(ms / 2);
        if (token !== undefined)
          await extra.sendNotification({ method: 'notifications/progress', params: { progressToken: token, progress: step, total: 2 } });
      }
      return { content: [{ type: 'text', text: 'done' }] };
    });
  // A log message outside any request travels on the GET stream.
  server.registerTool('announce', { description: 'Sends a log message', inputSchema: { text: z.string() } },
    async ({ text }) => {
      await server.sendLoggingMessage({ level: 'info', logger: 'fixture', data: text });
      return { content: [{ type: 'text', text: 'sent' }] };
    });
  return server;
}

// Starts the server; `initializeUrls` lists the request targets initialize came with, `closed`
// the sessions ended by DELETE, and forget() drops every session as a restarted daemon would.
export async function startFixtureServer() {
  const sessions = new Map();
  const state = { initializeUrls: [], closed: [], opened: [] };
  const httpServer = http.createServer(async (req, res) => {
    if (!req.url.startsWith('/mcp')) return void res.writeHead(404).end();
    let body;
    if (req.method === 'POST') {
      const chunks = [];
      for await (const chunk of req) chunks.push(chunk);
      body = JSON.parse(Buffer.concat(chunks).toString());
    }
    const id = req.headers['mcp-session-id'];
    let transport = id && sessions.get(id);
    if (!transport) {
      if (id) return void res.writeHead(404).end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32001, message: 'Session not found' } }));
      if (body?.method !== 'initialize') return void res.writeHead(400).end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32000, message: 'Bad Request: Mcp-Session-Id header is required' } }));
      state.initializeUrls.push(req.url);
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: randomUUID,
        onsessioninitialized: sid => { sessions.set(sid, transport); state.opened.push(sid); },
        onsessionclosed: sid => { sessions.delete(sid); state.closed.push(sid); },
      });
      await newServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
  await new Promise(resolve => httpServer.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${httpServer.address().port}`,
    state,
    forget() {
      for (const transport of sessions.values()) transport.close();
      sessions.clear();
    },
    async close() {
      for (const transport of sessions.values()) await transport.close();
      httpServer.closeAllConnections();
      await new Promise(resolve => httpServer.close(resolve));
    },
  };
}
