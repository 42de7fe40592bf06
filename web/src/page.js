// What the page does: the start sequence, preparation runs, the play slab,
// the status lines, the settings drawer, the server chip and the update
// notice. Every text it shows is fixed here.
import { invoke, listen, appVersion } from './shell.js';
import { setRiftTarget, playSurge } from './anim.js';

const $ = (id) => document.getElementById(id);

let pageSettings = { ram_gb: 4, optional: {} };
let busy = false;
let ready = false;
let failed = false;
// Saving before get_settings has answered would overwrite the stored option
// choices with none, so saves wait for it.
let settingsLoaded = false;
let installing = false;

const text = (e) => String(e);

export function setPlay(label, fill, enabled, mode = '') {
  $('play-label').textContent = label;
  $('play').style.setProperty('--p', String(fill));
  $('play').disabled = !enabled;
  $('play').setAttribute('data-mode', mode);
}

export function setStatus(main, detail = '', tone = '') {
  $('status-main').textContent = main;
  $('status-detail').textContent = detail;
  $('status-detail').setAttribute('data-tone', tone);
}

export function setBusy(flag) {
  busy = flag;
  for (const button of $('options').querySelectorAll('button')) button.disabled = flag;
  $('update-btn').disabled = flag;
}

export function openDrawer(open) {
  const drawer = $('drawer');
  drawer.toggleAttribute('data-open', open);
  drawer.inert = !open;
  $('settings').setAttribute('aria-expanded', open ? 'true' : 'false');
  (open ? $('ram') : $('settings')).focus({ preventScroll: true });
}

export async function runPreparation() {
  setBusy(true);
  ready = false;
  failed = false;
  setPlay('Prüfe Modpack', 0, false);
  setStatus('Verbinde mit Talven');
  setRiftTarget(0.06);
  try {
    const reply = await invoke('prepare');
    const { pack } = reply;
    $('pack-meta').textContent = `Modpack ${pack.version} · NeoForge ${pack.neoforge} · Minecraft ${pack.minecraft}`;
    renderOptions(reply.options);
    ready = true;
    setPlay('Spielen', 1, true);
    setRiftTarget(1);
    if (reply.offline) setStatus('Server nicht erreichbar', 'Letzter Stand wird gestartet.');
    else setStatus('Alles bereit', 'Startet über den Minecraft Launcher.');
  } catch (e) {
    failed = true;
    $('pack-meta').textContent = 'Modpack nicht bereit';
    setPlay('Erneut versuchen', 1, true, 'retry');
    setRiftTarget(0.03);
    setStatus('Vorbereitung unterbrochen', text(e), 'error');
  }
  setBusy(false);
}

export async function launchGame() {
  try {
    await invoke('play');
    playSurge();
    setStatus(
      'Minecraft Launcher geöffnet',
      'Wähle Talven III und klicke dort auf Spielen. War der Launcher schon offen, starte ihn neu.',
    );
  } catch (e) {
    setStatus('Start nicht möglich', text(e), 'error');
  }
}

export function renderOptions(list) {
  $('options-empty').hidden = list.length > 0;
  const rows = list.map((mod) => {
    const li = document.createElement('li');
    const name = document.createElement('b');
    name.textContent = mod.name;
    const group = document.createElement('div');
    group.className = 'segmented';
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', mod.name);
    for (const [label, value] of [['An', true], ['Aus', false]]) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = label;
      button.setAttribute('aria-pressed', value === mod.enabled ? 'true' : 'false');
      button.disabled = busy;
      button.addEventListener('click', () => chooseOption(mod.id, value));
      group.append(button);
    }
    li.append(name, group);
    if (mod.description) {
      const p = document.createElement('p');
      p.textContent = mod.description;
      li.append(p);
    }
    return li;
  });
  $('options').replaceChildren(...rows);
}

export async function storeSettings() {
  try {
    await invoke('save_settings', { settings: pageSettings });
    return true;
  } catch (e) {
    setStatus('Einstellungen nicht gespeichert', text(e), 'error');
    return false;
  }
}

export async function chooseOption(id, value) {
  if (busy) return;
  pageSettings.optional[id] = value;
  // The pending save counts as busy: no second choice, no retry and no
  // update may start a run beside the one that follows this save.
  setBusy(true);
  if (await storeSettings()) await runPreparation();
  else setBusy(false);
}

export async function refreshServer() {
  const status = await invoke('server_status');
  $('server').className = status.online ? 'server online' : 'server offline';
  $('server-text').textContent = status.online ? `Online · ${status.players} / ${status.max}` : 'Server offline';
}

export async function lookForUpdate() {
  try {
    const version = await invoke('check_update');
    if (typeof version === 'string' && version !== '') {
      $('update-version').textContent = version;
      $('update').hidden = false;
    }
  } catch {
    // No notice when the check fails.
  }
}

const quietly = (promise) => promise.catch(() => {});

export async function startPage() {
  const settings = await invoke('get_settings');
  pageSettings = settings;
  settingsLoaded = true;
  $('ram').value = String(settings.ram_gb);
  $('ram-out').textContent = `${settings.ram_gb} GB`;
  const version = await appVersion();
  $('version').textContent = `Launcher ${version}`;
  quietly(refreshServer());
  setInterval(() => quietly(refreshServer()), 30000);
  lookForUpdate();
  await runPreparation();
}

function onPlay() {
  if (failed) {
    if (!busy) runPreparation();
  } else if (ready) launchGame();
}

async function onInstallUpdate() {
  if (busy || installing) return;
  installing = true;
  try {
    await invoke('install_update');
  } catch (e) {
    setStatus('Update fehlgeschlagen', text(e), 'error');
  }
  installing = false;
}

async function onOpenDir() {
  try {
    await invoke('open_game_dir');
  } catch (e) {
    setStatus('Ordner nicht geöffnet', text(e), 'error');
  }
}

/** Subscribes, wires the controls and runs the start sequence. */
export function startBehaviour() {
  quietly(listen('progress', ({ done, total, current }) => {
    setPlay(`Lade Mods ${done} / ${total}`, done / total, false);
    setStatus('Mods werden geladen', current);
    setRiftTarget(0.1 + (0.8 * done) / total);
  }));
  quietly(listen('status', (payload) => {
    const t = String(payload);
    $('play-label').textContent = t;
    setStatus('Wird vorbereitet', t);
    if (t.includes('NeoForge') || t.includes('Java')) setRiftTarget(0.95);
  }));

  $('play').addEventListener('click', onPlay);
  $('settings').addEventListener('click', () => openDrawer(!$('drawer').hasAttribute('data-open')));
  $('drawer-close').addEventListener('click', () => openDrawer(false));
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && $('drawer').hasAttribute('data-open')) openDrawer(false);
  });
  $('open-dir').addEventListener('click', onOpenDir);
  $('update-btn').addEventListener('click', onInstallUpdate);
  $('ram').addEventListener('input', () => {
    $('ram-out').textContent = `${$('ram').value} GB`;
  });
  $('ram').addEventListener('change', () => {
    pageSettings.ram_gb = Number($('ram').value);
    if (settingsLoaded) storeSettings();
  });

  startPage().catch((e) => setStatus('Start fehlgeschlagen', text(e), 'error'));
}
