// Stand-in for NeoForge's installer in the demo world: a real installer jar with the same command
// line ("--install-client <folder>") that puts the game version "neoforge-<version>" into the
// official launcher's "versions" folder, which is what the launcher checks for afterwards.
// Which version it installs comes from installer.properties inside the jar.
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.Properties;

public final class Installer {
  public static void main(String[] args) throws IOException {
    Path target = null;
    for (int i = 0; i < args.length; i++) {
      if (args[i].equals("--install-client") && i + 1 < args.length) target = Paths.get(args[++i]);
    }
    if (target == null) {
      System.err.println("usage: java -jar installer.jar --install-client <minecraft folder>");
      System.exit(2);
    }
    Properties about = new Properties();
    try (InputStream in = Installer.class.getResourceAsStream("/installer.properties")) {
      if (in == null) throw new IOException("installer.properties is missing from the jar");
      about.load(in);
    }
    String version = about.getProperty("version");
    String minecraft = about.getProperty("minecraft");
    System.out.println("Demo NeoForge installer " + version + " for Minecraft " + minecraft);
    System.out.println("Java " + System.getProperty("java.version") + " from " + System.getProperty("java.home"));

    // Like the real one: refuse a folder the official launcher has never set up.
    if (!Files.isRegularFile(target.resolve("launcher_profiles.json"))) {
      System.err.println("There is no launcher_profiles.json in " + target + ": start the Minecraft Launcher once.");
      System.exit(1);
    }

    String id = "neoforge-" + version;
    Path folder = target.resolve("versions").resolve(id);
    Files.createDirectories(folder);
    String now = Instant.now().toString();
    String json = "{\n"
        + "  \"id\": \"" + id + "\",\n"
        + "  \"inheritsFrom\": \"" + minecraft + "\",\n"
        + "  \"type\": \"release\",\n"
        + "  \"time\": \"" + now + "\",\n"
        + "  \"releaseTime\": \"" + now + "\",\n"
        + "  \"mainClass\": \"net.talven.demo.Boot\",\n"
        + "  \"arguments\": { \"game\": [], \"jvm\": [] },\n"
        + "  \"libraries\": []\n"
        + "}\n";
    Files.write(folder.resolve(id + ".json"), json.getBytes(StandardCharsets.UTF_8));
    System.out.println("Installed " + id + " into " + folder);
  }
}
