package theWizard;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

// Receivers and listeners of the bridge: recording ones, one whose methods throw, one lacking them.
public class Receivers {
    // The receiver of the existing-export check.
    public static class Checks {
        public String states, names;

        public void check(int[] states, String[] names) {
            this.states = Arrays.toString(states);
            this.names = Arrays.toString(names);
        }
    }

    // A list's receiver: every setValues call as "codes names [texts]".
    public static class Values {
        public final List<String> calls = new ArrayList<>();

        public void setValues(int[] codes, String[] names) {
            calls.add(Arrays.toString(codes) + " " + Arrays.toString(names));
        }

        public void setValues(int[] codes, String[] names, String[] texts) {
            calls.add(Arrays.toString(codes) + " " + Arrays.toString(names) + " " + Arrays.toString(texts));
        }
    }

    // The listener of the system-definition migration.
    public static class SysDefProgress {
        public final List<String> calls = new ArrayList<>();

        public void SysDefMigrationUpdate(int group, int phase, int total) {
            calls.add(group + " " + phase + " " + total);
        }
    }

    // The listener of the export: "step class state" per call (the seconds depend on the clock).
    public static class Progress {
        public final List<String> calls = new ArrayList<>();

        public void updateComplete(int step, int classNumber, long seconds, int state) {
            calls.add(step + " " + classNumber + " " + state);
        }
    }

    public static class Throwing {
        public int calls;

        public void check(int[] states, String[] names) {
            throw new IllegalStateException("a receiver that refuses");
        }

        public void updateComplete(int step, int classNumber, long seconds, int state) {
            ++calls;
            throw new IllegalStateException("a listener that refuses");
        }

        public void SysDefMigrationUpdate(int group, int phase, int total) {
            ++calls;
            throw new IllegalStateException("a listener that refuses");
        }
    }

    // Has none of the methods.
    public static class Lacking {}
}
