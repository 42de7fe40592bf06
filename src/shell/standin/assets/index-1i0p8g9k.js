// Stand-in page: shows the settings and the version through the shell, nothing more.
const bridge = window.__talven;

function show(id, text) {
  document.getElementById(id).textContent = text;
}

if (bridge) {
  bridge.invoke('get_settings').then((s) => show('ram', `${s.ram_gb} GB`), (e) => show('ram', String(e)));
  bridge.invoke('shell:app.version').then((v) => show('version', v), () => {});
}
