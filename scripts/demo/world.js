// The demo world: everything the launcher talks to, on a loopback address of its own, so that it
// can be tried (scripts/run.sh --demo) and tested end to end (tests/e2e) without the internet.
//
//   node world.js prepare <dir> --host <ip>
//       Makes what the launcher's build needs and what takes long, once: the world's own TLS
//       authority and server certificate, the update signing key (it never leaves <dir>), the Java
//       runtime (cut from this machine's JDK with jlink) and the NeoForge installer stand-in (a
//       real jar built with javac). Prints {"ca": <PEM file>, "pubkey": <Base64 minisign key>}.
//
//   node world.js serve <dir> --host <ip> [--pack-port 8443] [--services-port 9443]
//                      [--ping-port 25565] [--players 2] [--pace <bytes a second>] [--variant base]
//                      [--name <host name>] [--control 1]
//       Serves over HTTPS the pack host (pack.toml, index.toml, the pack's own files, the update
//       manifest and packages) and the services host (Mojang's version metadata, the Adoptium
//       assets service with its archive, NeoForge's Maven repository, and the mods' download
//       host), and runs a game server that answers the list ping. Port 0 takes a free port (the
//       ping port 0: no game server). With --name the addresses use that name (the certificate
//       names it and "localhost"), for clients that match no IP address in a certificate. With
//       --control 1 the pack host also answers the commands "pack variant" and "files" below as
//       GET /world/variant/<variant> and GET /world/files, for a client that cannot reach standard
//       input (a Windows program under Wine). Prints
//       "READY <json>", then takes commands on standard input, one a line, each answered
//       "OK <command>":
//         pack stop | pack start       the pack host goes away (connections reset) or comes back
//         pack variant <variant>       publishes another pack version (big: adds a large file;
//                                      names-1, names-2: non-ASCII names, then a rename by case)
//         stall on | stall off         large files stop half-way until "stall off"
//         update <version> <file> [<platform>]
//                                      announces <file> as the launcher's next version, signed,
//                                      for linux-x86_64 (the default) or windows-x86_64
//         requests                     prints "REQUESTS <json>": every request so far
//         files                        prints "FILES <json>": the files the game folder should get
//       Ends when standard input closes.
'use strict'

const childProcess = require('child_process')
const crypto = require('crypto')
const fs = require('fs')
const https = require('https')
const path = require('path')
const readline = require('readline')

const repo = path.resolve(__dirname, '../..')

// What the pack names; the stand-ins answer for exactly these.
const minecraftVersion = '1.20.4'
const neoforgeVersion = '20.4.237'
const javaComponent = 'java-runtime-gamma'
const largeFileSize = 8 * 1024 * 1024
const stallAfter = 4 * 1024 * 1024

function main () {
  const [command, dir, ...rest] = process.argv.slice(2)
  const options = parseOptions(rest)
  if (!dir || !options.host) usage()
  const world = path.resolve(dir)
  if (command === 'prepare') {
    const made = prepare(world, options.host)
    process.stdout.write(JSON.stringify({ ca: made.ca, pubkey: made.pubkey }) + '\n')
  } else if (command === 'serve') {
    serve(world, options).catch((error) => fail(error.stack || String(error)))
  } else {
    usage()
  }
}

function usage () {
  fail('usage: node world.js prepare|serve <dir> --host <ip> [options]')
}

function fail (message) {
  process.stderr.write(`world: ${message}\n`)
  process.exit(1)
}

function parseOptions (args) {
  const options = { packPort: 8443, servicesPort: 9443, pingPort: 25565, players: 2, pace: 0, variant: 'base' }
  const names = { '--host': 'host', '--pack-port': 'packPort', '--services-port': 'servicesPort',
    '--ping-port': 'pingPort', '--players': 'players', '--pace': 'pace', '--variant': 'variant',
    '--name': 'name', '--control': 'control' }
  const texts = ['host', 'variant', 'name']
  for (let i = 0; i < args.length; i += 2) {
    const name = names[args[i]]
    if (!name || i + 1 >= args.length) usage()
    options[name] = texts.includes(name) ? args[i + 1] : Number(args[i + 1])
  }
  return options
}

// ---------------------------------------------------------------------------------------------
// Preparation: certificates, keys, the Java runtime, the installer. Each is made once per folder.

function prepare (world, host, name) {
  fs.mkdirSync(world, { recursive: true })
  const ca = makeCertificates(path.join(world, 'tls'), host, name)
  const key = updateKey(path.join(world, 'keys'))
  javaRuntime(path.join(world, 'cache'))
  installerJar(path.join(world, 'cache'), neoforgeVersion)
  return { ca, pubkey: key.pubkey }
}

function run (program, args, options = {}) {
  const result = childProcess.spawnSync(program, args, { encoding: 'utf8', ...options })
  if (result.error) throw new Error(`${program}: ${result.error.message}`)
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')} failed:\n${result.stderr}`)
  return result.stdout
}

// A certificate authority of the world's own and a server certificate for its address. The
// launcher of a demo build trusts this authority alone (build setting TALVEN_CA_FILE).
function makeCertificates (folder, host, name) {
  const ca = path.join(folder, 'ca.pem')
  const stamp = path.join(folder, 'host.txt')
  const names = name && name !== 'localhost' ? `DNS:localhost,DNS:${name}` : 'DNS:localhost'
  const made = name && name !== 'localhost' ? `${host} ${name}` : host
  if (fs.existsSync(ca) && fs.existsSync(stamp) && fs.readFileSync(stamp, 'utf8') === made) return ca
  fs.mkdirSync(folder, { recursive: true })
  const file = (name) => path.join(folder, name)
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
  if (!fs.existsSync(ca)) {
    do {
      run('openssl', ['req', '-x509', ...ec, '-keyout', file('ca-key.pem'), '-out', ca, '-days', '3650',
        '-subj', '/CN=Talven demo authority', '-addext', 'basicConstraints=critical,CA:TRUE',
        '-addext', 'keyUsage=critical,keyCertSign,cRLSign'])
    } while (!fullLengthSignature(ca))
  }
  fs.writeFileSync(file('server.ext'),
    `subjectAltName=IP:${host},${names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`)
  run('openssl', ['req', '-new', ...ec, '-keyout', file('server-key.pem'), '-out', file('server.csr'),
    '-subj', `/CN=${host}`])
  do {
    run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', ca, '-CAkey', file('ca-key.pem'),
      '-CAcreateserial', '-out', file('server.pem'), '-days', '825', '-extfile', file('server.ext')])
  } while (!fullLengthSignature(file('server.pem')))
  fs.writeFileSync(stamp, made)
  return ca
}

// Wine's certificate chain check misreads an ECDSA signature whose r or s is shorter than the
// curve's 32 bytes (about one signature in 128) and calls the certificate invalid, where Windows
// accepts it. Signing is randomised, so such a certificate is simply signed again.
function fullLengthSignature (pemFile) {
  const der = new crypto.X509Certificate(fs.readFileSync(pemFile)).raw
  const element = (at) => { // DER: tag, length, content
    let length = der[at + 1]
    let start = at + 2
    if (length & 0x80) {
      const bytes = length & 0x7f
      length = 0
      for (let i = 0; i < bytes; i++) length = length * 256 + der[start + i]
      start += bytes
    }
    return { start, end: start + length }
  }
  const certificate = element(0)
  const algorithm = element(element(certificate.start).end)
  const bits = element(algorithm.end) // a byte of unused bits, then the ECDSA-Sig-Value
  const r = element(element(bits.start + 1).start)
  const s = element(r.end)
  const width = (integer) => {
    let at = integer.start
    while (at < integer.end && der[at] === 0) at++
    return integer.end - at
  }
  return width(r) === 32 && width(s) === 32
}

// The update signing key (Ed25519, minisign's format). The secret stays in this folder; the
// launcher's build gets the public key file, Base64-encoded, as TALVEN_UPDATE_PUBKEY.
function updateKey (folder) {
  const secretFile = path.join(folder, 'update-secret.pem')
  const idFile = path.join(folder, 'update-key-id')
  if (!fs.existsSync(secretFile) || !fs.existsSync(idFile)) {
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 })
    const { privateKey } = crypto.generateKeyPairSync('ed25519')
    fs.writeFileSync(secretFile, privateKey.export({ type: 'pkcs8', format: 'pem' }), { mode: 0o600 })
    fs.writeFileSync(idFile, crypto.randomBytes(8).toString('hex'))
  }
  const secret = crypto.createPrivateKey(fs.readFileSync(secretFile))
  const keyId = Buffer.from(fs.readFileSync(idFile, 'utf8').trim(), 'hex')
  const raw = Buffer.from(crypto.createPublicKey(secret).export({ format: 'jwk' }).x, 'base64url')
  // minisign prints the key id as a little-endian 64-bit number in upper-case hexadecimal.
  const idText = Buffer.from(keyId).reverse().toString('hex').toUpperCase()
  const file = `untrusted comment: minisign public key ${idText}\n` +
    Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64') + '\n'
  return { secret, keyId, pubkey: Buffer.from(file).toString('base64') }
}

// A .minisig over the package (prehashed with BLAKE2b-512), its trusted comment naming the version.
function minisign (key, data, version) {
  const digest = crypto.createHash('blake2b512').update(data).digest()
  const signature = crypto.sign(null, digest, key.secret)
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:talven-launcher\tversion:${version}`
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), key.secret)
  const file = 'untrusted comment: signature from the Talven demo update key\n' +
    Buffer.concat([Buffer.from('ED'), key.keyId, signature]).toString('base64') + '\n' +
    `trusted comment: ${trusted}\n` + global.toString('base64') + '\n'
  return Buffer.from(file).toString('base64')
}

function jdkHome () {
  const javac = run('sh', ['-c', 'command -v javac']).trim()
  if (!javac) throw new Error('javac is not installed (Debian package default-jdk-headless)')
  return path.dirname(path.dirname(fs.realpathSync(javac)))
}

// The Java runtime that the Adoptium stand-in hands out: java.base of this machine's JDK, cut
// with jlink into a folder named like Adoptium's and packed as Adoptium packs it for Linux.
function javaRuntime (cache) {
  const info = path.join(cache, 'java-runtime.json')
  if (fs.existsSync(info)) {
    const known = JSON.parse(fs.readFileSync(info, 'utf8'))
    if (fs.existsSync(path.join(cache, known.file))) return known
  }
  fs.mkdirSync(cache, { recursive: true })
  const home = jdkHome()
  const release = fs.readFileSync(path.join(home, 'release'), 'utf8')
  const version = /JAVA_VERSION="([^"]+)"/.exec(release)[1]
  const major = Number(version.split('.')[0])
  const name = `jdk-${version}-jre`
  const work = fs.mkdtempSync(path.join(cache, 'jlink-'))
  try {
    run(path.join(home, 'bin', 'jlink'), ['--add-modules', 'java.base', '--strip-debug', '--no-man-pages',
      '--no-header-files', '--output', path.join(work, name)])
    const file = `OpenJDK${major}U-jre_x64_linux_demo_${version.replace(/[^0-9.]/g, '_')}.tar.gz`
    run('tar', ['-czf', path.join(cache, file), '-C', work, name])
    const bytes = fs.readFileSync(path.join(cache, file))
    const known = { file, name, version, major, size: bytes.length, sha256: hash('sha256', bytes) }
    fs.writeFileSync(info, JSON.stringify(known, null, 2))
    return known
  } finally {
    fs.rmSync(work, { recursive: true, force: true })
  }
}

function installerJar (cache, version) {
  const jar = path.join(cache, `neoforge-${version}-installer.jar`)
  if (fs.existsSync(jar)) return jar
  const home = jdkHome()
  const work = fs.mkdtempSync(path.join(cache, 'installer-'))
  try {
    const classes = path.join(work, 'classes')
    run(path.join(home, 'bin', 'javac'), ['--release', '8', '-nowarn', '-d', classes,
      path.join(__dirname, 'installer', 'Installer.java')])
    fs.writeFileSync(path.join(classes, 'installer.properties'),
      `version=${version}\nminecraft=${minecraftVersion}\n`)
    run(path.join(home, 'bin', 'jar'), ['--create', '--file', jar + '.part', '--main-class', 'Installer',
      '-C', classes, '.'])
    fs.renameSync(jar + '.part', jar)
    return jar
  } finally {
    fs.rmSync(work, { recursive: true, force: true })
  }
}

// ---------------------------------------------------------------------------------------------
// The pack: a few configs, mods through metadata documents (digests in sha1, sha256 and sha512),
// an optional mod on and one off by default, a server-only mod, a file the player keeps. The "big"
// version brings a new release of one mod and a large resource pack; "names-1" and "names-2" bring
// names beyond ASCII (in the pack, in a mod's download address), a config renamed by case only
// (one file on Windows) and a config that changes (for a game that holds it open).

function hash (algorithm, bytes) {
  return crypto.createHash(algorithm).update(bytes).digest('hex')
}

// Bytes that look like nothing in particular but are the same in every run.
function filler (seed, size) {
  const out = Buffer.alloc(size)
  let x = 0x9e3779b9 ^ [...seed].reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0, 7)
  for (let i = 0; i + 4 <= size; i += 4) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5
    out.writeUInt32LE(x >>> 0, i)
  }
  return out
}

function modJar (name, version, size) {
  const head = Buffer.from(`Talven demo mod ${name} ${version}\n`)
  return Buffer.concat([head, filler(name + version, size)])
}

function quote (text) {
  return JSON.stringify(text)
}

function buildPack (variant, servicesOrigin) {
  const pack = new Map() // path on the pack host -> bytes
  const cdn = new Map() // path on the services host -> bytes
  const index = []
  const files = [] // what the game folder gets: path, SHA-256, optional-mod id and default

  const plain = (file, body, extra = {}) => {
    pack.set('/' + file, Buffer.from(body))
    index.push({ file, body: Buffer.from(body), ...extra })
    files.push({ path: extra.alias || file, sha256: hash('sha256', Buffer.from(body)), preserve: !!extra.preserve })
  }
  plain('config/talven/client.toml', '# Talven III: client settings\nshowCoordinates = true\nfancyLanterns = true\n')
  plain('config/lanterns.json', '{\n  "glow": 0.8,\n  "flicker": true\n}\n', { format: 'sha1' })
  plain('options.txt', 'lang:de_de\nrenderDistance:10\nguiScale:2\n', { preserve: true })
  plain('files/talven-font.zip', filler('talven-font', 48 * 1024), { alias: 'resourcepacks/talven-font.zip', format: 'sha512' })
  if (variant === 'big') {
    plain('resourcepacks/talven-hd-textures.zip', filler('talven-hd-textures', largeFileSize))
  }

  const mod = (slug, meta, format, indexFormat) => {
    const jar = modJar(meta.name, meta.version, meta.size || 96 * 1024)
    const filename = `${slug}-${meta.version}.jar`
    cdn.set(`/cdn/${filename}`, jar)
    let toml = `name = ${quote(meta.name)}\nfilename = ${quote(filename)}\nside = ${quote(meta.side || 'both')}\n\n` +
      `[download]\nurl = ${quote(`${servicesOrigin}/cdn/${filename}`)}\nhash-format = ${quote(format)}\n` +
      `hash = ${quote(hash(format, jar))}\n`
    if (meta.option) {
      toml += `\n[option]\noptional = true\ndefault = ${meta.option.default}\n` +
        `description = ${quote(meta.option.description)}\n`
    }
    const file = `mods/${slug}.pw.toml`
    pack.set('/' + file, Buffer.from(toml))
    index.push({ file, body: Buffer.from(toml), metafile: true, format: indexFormat })
    if (meta.side !== 'server') {
      files.push({ path: `mods/${filename}`, sha256: hash('sha256', jar), preserve: false,
        option: meta.option ? file : undefined, default: meta.option ? meta.option.default : undefined })
    }
  }
  mod('waystone-paths', { name: 'Waystone Paths', version: '2.4.1' }, 'sha1')
  mod('hearth-core', { name: 'Hearth Core', version: variant === 'big' ? '1.9.1' : '1.9.0', size: 256 * 1024 }, 'sha512', 'sha1')
  mod('lantern-lights', {
    name: 'Lantern Lights',
    version: '3.0.2',
    option: { default: true, description: 'Laternen und Fackeln werfen weiches, flackerndes Licht.' }
  }, 'sha256', 'sha512')
  mod('night-chorus', {
    name: 'Night Chorus',
    version: '1.1.0',
    option: { default: false, description: 'Grillen, Eulen und Wind in der Nacht.' }
  }, 'sha256')
  mod('server-backups', { name: 'Server Backups', version: '5.0.0', side: 'server' }, 'sha256')
  if (variant === 'names-1' || variant === 'names-2') {
    const second = variant === 'names-2'
    plain('config/Äpfel.toml', 'sorte = "Boskoop"\n')
    plain('config/模组.toml', 'enabled = true\n', { format: 'sha1' })
    plain('resourcepacks/Grüße aus Köln.zip', filler('grüße', 16 * 1024))
    plain(second ? 'config/foo.toml' : 'config/Foo.toml', second ? 'version = 2\n' : 'version = 1\n')
    plain('config/talven/waypoints.json', second ? '{ "waypoints": 2 }\n' : '{ "waypoints": 1 }\n')
    mod('straßenkarte', { name: 'Straßenkarte', version: '1.0.0', size: 32 * 1024 }, 'sha256')
  }

  let indexToml = 'hash-format = "sha256"\n'
  for (const entry of index) {
    indexToml += `\n[[files]]\nfile = ${quote(entry.file)}\n`
    if (entry.alias) indexToml += `alias = ${quote(entry.alias)}\n`
    if (entry.format) indexToml += `hash-format = ${quote(entry.format)}\n`
    indexToml += `hash = ${quote(hash(entry.format || 'sha256', entry.body))}\n`
    if (entry.metafile) indexToml += 'metafile = true\n'
    if (entry.preserve) indexToml += 'preserve = true\n'
  }
  pack.set('/index.toml', Buffer.from(indexToml))
  const version = { big: '3.3.0', 'names-1': '3.4.0', 'names-2': '3.5.0' }[variant] || '3.2.0'
  const packToml = `name = "Talven III"\nversion = ${quote(version)}\n\n` +
    `[index]\nfile = "index.toml"\nhash-format = "sha512"\nhash = ${quote(hash('sha512', Buffer.from(indexToml)))}\n\n` +
    `[versions]\nminecraft = ${quote(minecraftVersion)}\nneoforge = ${quote(neoforgeVersion)}\n`
  pack.set('/pack.toml', Buffer.from(packToml))
  return { pack, cdn, files }
}

// ---------------------------------------------------------------------------------------------
// The services: Mojang's version metadata, Adoptium's assets service, NeoForge's Maven repository.

function buildServices (cache, origin) {
  const files = new Map()
  const runtime = javaRuntime(cache)
  const archive = fs.readFileSync(path.join(cache, runtime.file))
  files.set(`/adoptium/${runtime.file}`, archive)

  const description = Buffer.from(JSON.stringify({
    id: minecraftVersion,
    type: 'release',
    javaVersion: { component: javaComponent, majorVersion: runtime.major },
    mainClass: 'net.minecraft.client.main.Main'
  }, null, 2))
  const descriptionSha1 = hash('sha1', description)
  files.set(`/v1/packages/${descriptionSha1}/${minecraftVersion}.json`, description)
  files.set('/mc/game/version_manifest_v2.json', Buffer.from(JSON.stringify({
    latest: { release: minecraftVersion, snapshot: minecraftVersion },
    versions: [
      { id: minecraftVersion, type: 'release', url: `${origin}/v1/packages/${descriptionSha1}/${minecraftVersion}.json`,
        time: '2023-12-07T12:56:20+00:00', releaseTime: '2023-12-07T12:56:20+00:00', sha1: descriptionSha1, complianceLevel: 1 }
    ]
  }, null, 2)))

  const assets = [{
    binary: {
      architecture: 'x64',
      heap_size: 'normal',
      image_type: 'jre',
      jvm_impl: 'hotspot',
      os: 'linux',
      package: {
        checksum: runtime.sha256,
        link: `${origin}/adoptium/${runtime.file}`,
        name: runtime.file,
        size: runtime.size
      },
      project: 'jdk'
    },
    release_name: runtime.name,
    vendor: 'eclipse',
    version: { major: runtime.major, openjdk_version: runtime.version }
  }]
  const assetsPath = `/v3/assets/latest/${runtime.major}/hotspot`
  const assetsQuery = 'architecture=x64&image_type=jre&os=linux&vendor=eclipse'

  const jar = fs.readFileSync(installerJar(cache, neoforgeVersion))
  const maven = `/releases/net/neoforged/neoforge/${neoforgeVersion}/neoforge-${neoforgeVersion}-installer.jar`
  files.set(maven, jar)
  files.set(maven + '.sha256', Buffer.from(hash('sha256', jar)))

  // Adoptium answers every query; it offers a runtime only for the one this machine has.
  const dynamic = (pathname, query) => {
    if (!pathname.startsWith('/v3/assets/latest/')) return null
    const offered = pathname === assetsPath && query === assetsQuery
    return Buffer.from(JSON.stringify(offered ? assets : []))
  }
  return { files, dynamic }
}

// ---------------------------------------------------------------------------------------------
// Serving

class Host {
  constructor (name, address, port, tls, world) {
    Object.assign(this, { name, address, port, tls, world, server: null, sockets: new Set() })
    this.routes = new Map()
    this.dynamic = () => null
  }

  start () {
    return new Promise((resolve, reject) => {
      const server = https.createServer(this.tls, (request, response) => this.answer(request, response))
      server.keepAliveTimeout = 30000
      server.on('connection', (socket) => {
        this.sockets.add(socket)
        socket.on('close', () => this.sockets.delete(socket))
      })
      server.on('tlsClientError', () => {})
      server.once('error', reject)
      server.listen(this.port, this.address, () => {
        this.server = server
        this.port = server.address().port // a port of the system's choice is kept for "pack start"
        resolve()
      })
    })
  }

  // Gone at once: open connections are reset, new ones refused.
  stop () {
    if (!this.server) return Promise.resolve()
    const server = this.server
    this.server = null
    const closed = new Promise((resolve) => server.close(resolve))
    for (const socket of this.sockets) socket.destroy()
    return closed
  }

  answer (request, response) {
    const url = new URL(request.url, 'https://world')
    this.world.requests.push({ host: this.name, method: request.method, path: request.url,
      agent: request.headers['user-agent'] || '' })
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405).end()
      return
    }
    const variant = this.control && /^\/world\/variant\/([a-z0-9-]+)$/.exec(url.pathname)
    if (variant) {
      this.world.publish(variant[1])
      response.writeHead(200, { 'content-type': 'text/plain' }).end(`OK pack variant ${variant[1]}\n`)
      return
    }
    if (this.control && url.pathname === '/world/files') {
      response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(this.world.files))
      return
    }
    // The pack's non-ASCII names arrive percent-encoded.
    const body = this.routes.get(url.pathname) || this.routes.get(decodePath(url.pathname)) ||
      this.dynamic(url.pathname, url.search.slice(1))
    if (!body) {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n')
      return
    }
    response.writeHead(200, { 'content-type': contentType(url.pathname), 'content-length': body.length })
    if (request.method === 'HEAD') {
      response.end()
      return
    }
    this.world.send(url.pathname, body, request, response)
  }
}

function decodePath (pathname) {
  try {
    return decodeURIComponent(pathname)
  } catch (error) {
    return pathname
  }
}

function contentType (pathname) {
  if (pathname.endsWith('.json')) return 'application/json'
  if (pathname.endsWith('.toml') || pathname.endsWith('.txt') || pathname.endsWith('.sha256')) return 'text/plain; charset=utf-8'
  return 'application/octet-stream'
}

class World {
  constructor (dir, options) {
    this.dir = dir
    this.options = options
    this.requests = []
    this.stall = false
    this.stallWaiters = new Set()
    this.manifest = null
  }

  // Small bodies go out at once; large ones in pieces, at the configured pace, and with "stall on"
  // only their first half until the stall is lifted.
  async send (pathname, body, request, response) {
    const piece = 64 * 1024
    const large = body.length > stallAfter
    let closed = false
    let wake = () => {}
    response.on('close', () => { closed = true; wake() })
    if (body.length <= piece && !this.options.pace) {
      response.end(body)
      return
    }
    let stalled = false
    for (let offset = 0; offset < body.length && !closed; offset += piece) {
      if (large && this.stall && offset >= stallAfter && !stalled) {
        stalled = true
        await new Promise((resolve) => response.write('', resolve))
        this.say(`STALLED ${pathname} ${offset}`)
        await new Promise((resolve) => {
          const waiter = () => { this.stallWaiters.delete(waiter); resolve() }
          this.stallWaiters.add(waiter)
          wake = waiter
        })
        if (closed) return
      }
      const chunk = body.subarray(offset, offset + piece)
      const drained = response.write(chunk)
      if (this.options.pace) {
        await sleep(1000 * chunk.length / this.options.pace)
      } else if (!drained) {
        await new Promise((resolve) => { wake = resolve; response.once('drain', resolve) })
      }
    }
    if (!closed) response.end()
  }

  liftStall () {
    for (const waiter of [...this.stallWaiters]) waiter()
  }

  say (line) {
    process.stdout.write(line + '\n')
  }

  publish (variant) {
    const { pack, cdn, files } = buildPack(variant, this.servicesOrigin)
    this.files = files
    this.packHost.routes = pack
    for (const [route, body] of cdn) this.servicesHost.routes.set(route, body)
    this.packHost.routes.set('/launcher/latest.json', this.manifestBody())
    for (const [route, body] of this.packages || []) this.packHost.routes.set(route, body)
    this.variant = variant
  }

  // Without an announced update the manifest offers the version that runs already.
  manifestBody () {
    return Buffer.from(JSON.stringify(this.manifest || { version: '0.1.0', notes: '', platforms: {} }, null, 2))
  }

  announce (version, file, platform = 'linux-x86_64') {
    const body = fs.readFileSync(file)
    const route = `/launcher/talven-launcher-${version}` + (platform.startsWith('windows') ? '-setup.exe' : '')
    this.packages = [[route, body]]
    this.manifest = {
      version,
      notes: 'Talven ' + version,
      pub_date: new Date().toISOString(),
      platforms: {
        [platform]: { url: this.packOrigin + route, signature: minisign(this.key, body, version) }
      }
    }
    this.packHost.routes.set(route, body)
    this.packHost.routes.set('/launcher/latest.json', this.manifestBody())
  }
}

function sleep (ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

async function serve (dir, options) {
  const made = prepare(dir, options.host, options.name)
  const tls = {
    key: fs.readFileSync(path.join(dir, 'tls', 'server-key.pem')),
    cert: fs.readFileSync(path.join(dir, 'tls', 'server.pem'))
  }
  const world = new World(dir, options)
  world.key = updateKey(path.join(dir, 'keys'))
  world.packHost = new Host('pack', options.host, options.packPort, tls, world)
  world.servicesHost = new Host('services', options.host, options.servicesPort, tls, world)
  world.packHost.control = options.control === 1
  // Listening first, so that ports of the system's choice are known to the addresses; nothing is
  // asked before READY.
  await world.packHost.start()
  await world.servicesHost.start()
  const name = options.name || options.host
  world.packOrigin = `https://${name}:${world.packHost.port}`
  world.servicesOrigin = `https://${name}:${world.servicesHost.port}`
  const services = buildServices(path.join(dir, 'cache'), world.servicesOrigin)
  world.servicesHost.routes = services.files
  world.servicesHost.dynamic = services.dynamic
  world.publish(options.variant)
  const ping = options.pingPort ? await startPing(options) : null

  world.say('READY ' + JSON.stringify({
    pack: `${world.packOrigin}/pack.toml`,
    services: world.servicesOrigin,
    ping,
    ca: made.ca,
    pubkey: made.pubkey
  }))

  const commands = readline.createInterface({ input: process.stdin })
  commands.on('line', async (line) => {
    const [verb, ...args] = line.trim().split(/\s+/)
    const text = line.trim()
    try {
      if (text === 'pack stop') await world.packHost.stop()
      else if (text === 'pack start') await world.packHost.start()
      else if (verb === 'pack' && args[0] === 'variant') world.publish(args[1])
      else if (text === 'stall on') world.stall = true
      else if (text === 'stall off') { world.stall = false; world.liftStall() }
      else if (verb === 'update' && (args.length === 2 || args.length === 3)) world.announce(...args)
      else if (text === 'requests') world.say('REQUESTS ' + JSON.stringify(world.requests))
      else if (text === 'files') world.say('FILES ' + JSON.stringify(world.files))
      else if (text === '') return
      else throw new Error('unknown command')
      world.say(`OK ${text}`)
    } catch (error) {
      world.say(`ERR ${text}: ${error.message}`)
    }
  })
  commands.on('close', () => process.exit(0))
}

// A game server for the list ping: the real protocol implementation from npm that the status
// tests use (tests/status/peer), with a few offline-mode players logged in.
async function startPing (options) {
  let mc
  try {
    mc = require(path.join(repo, 'tests/status/peer/node_modules/minecraft-protocol'))
  } catch (error) {
    process.stderr.write('world: no list-ping server (run scripts/install-deps.sh for its npm package)\n')
    return null
  }
  const server = mc.createServer({
    host: options.host,
    port: options.pingPort,
    'online-mode': false,
    maxPlayers: 20,
    motd: 'Talven III (demo)',
    hideErrors: true
  })
  try {
    await new Promise((resolve, reject) => {
      server.once('listening', resolve)
      server.once('error', reject)
    })
  } catch (error) {
    process.stderr.write(`world: the list-ping server cannot listen on ${options.host}:${options.pingPort}: ${error.message}\n`)
    return null
  }
  server.on('error', () => {})
  const names = ['Alva', 'Bero', 'Cora', 'Dane'].slice(0, options.players)
  await new Promise((resolve) => {
    const done = () => { if (server.playerCount >= names.length) resolve() }
    server.on('playerJoin', (client) => { client.on('error', () => {}); done() })
    for (const username of names) {
      const client = mc.createClient({ host: options.host, port: options.pingPort, username, auth: 'offline' })
      client.on('error', () => {})
    }
    setTimeout(resolve, 15000).unref()
    done()
  })
  return `${options.host}:${options.pingPort}`
}

main()
