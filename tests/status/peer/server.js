// A real game-protocol server on loopback for the status ping test. Two offline-mode players log
// in over the protocol, so the counts the ping must report come from the server's own state.
// Prints "READY <port> <players> <max>" once they are in; ends when standard input closes.
'use strict'

const mc = require('minecraft-protocol')

const maxPlayers = 42
const players = ['Alva', 'Bero']

const server = mc.createServer({
  host: '127.0.0.1',
  port: 0,
  'online-mode': false,
  maxPlayers,
  motd: 'Talven test server',
  hideErrors: true
})

server.on('error', (error) => fail(`server error: ${error.message}`))
let ready = false
server.on('playerJoin', (client) => {
  client.on('error', () => {})
  if (!ready && server.playerCount === players.length) {
    ready = true
    process.stdout.write(`READY ${server.socketServer.address().port} ${server.playerCount} ${maxPlayers}\n`)
  }
})

server.on('listening', () => {
  const port = server.socketServer.address().port
  for (const username of players) {
    const client = mc.createClient({ host: '127.0.0.1', port, username, auth: 'offline' })
    client.on('error', (error) => fail(`client ${username}: ${error.message}`))
  }
})

function fail (message) {
  process.stderr.write(message + '\n')
  process.exit(1)
}

// Never outlive the test that started us.
process.stdin.on('end', () => process.exit(0))
process.stdin.on('close', () => process.exit(0))
process.stdin.resume()
setTimeout(() => fail('peer server timed out'), 120000).unref()
